// Messages understood by msgwin_peer, the helper process of msgwin_test.
#pragma once

#include "platform/msgwin/msgwin.h"

namespace tovu::platform::test_peer {

inline constexpr UINT kEcho = WM_USER + 1;         // answers the peer's pid
inline constexpr UINT kRecordPost = WM_USER + 2;   // adds wParam to the peer's post sum
inline constexpr UINT kQueryPostSum = WM_USER + 3; // answers the post sum
inline constexpr UINT kDieMidSend = WM_USER + 4;   // the peer exits inside the send
inline constexpr UINT kSendBack = WM_USER + 5;     // sends kBack(lParam) to window wParam, answers its result + 1
inline constexpr UINT kPostBack = WM_USER + 6;     // posts kBack(lParam) to window wParam
inline constexpr UINT kBack = WM_USER + 7;         // what the peer sends or posts back
inline constexpr UINT kRename = WM_USER + 8;       // the peer retitles itself "renamed"
// WM_COPYDATA: the peer answers window wParam with a nested WM_COPYDATA of
// the same code and size whose bytes are the request's XOR kAnswerMask, and
// returns what that nested send returned.
inline constexpr unsigned char kAnswerMask = 0x5A;

}  // namespace tovu::platform::test_peer

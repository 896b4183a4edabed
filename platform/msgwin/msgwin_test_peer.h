// Messages understood by msgwin_test_peer, the helper process of msgwin_test.
#pragma once

#include "platform/msgwin/msgwin.h"

namespace tovu::platform::test_peer {

inline constexpr UINT kEcho = kWmUser + 1;         // answers the peer's pid
inline constexpr UINT kRecordPost = kWmUser + 2;   // adds wParam to the peer's post sum
inline constexpr UINT kQueryPostSum = kWmUser + 3; // answers the post sum
inline constexpr UINT kDieMidSend = kWmUser + 4;   // the peer exits inside the send
inline constexpr UINT kSendBack = kWmUser + 5;     // sends kBack(lParam) to window wParam, answers its result + 1
inline constexpr UINT kPostBack = kWmUser + 6;     // posts kBack(lParam) to window wParam
inline constexpr UINT kBack = kWmUser + 7;         // what the peer sends or posts back
inline constexpr UINT kRename = kWmUser + 8;       // the peer retitles itself "renamed"
// kWmCopyData: the peer answers window wParam with a nested kWmCopyData of
// the same code and size whose bytes are the request's XOR kAnswerMask, and
// returns what that nested send returned.
inline constexpr unsigned char kAnswerMask = 0x5A;

}  // namespace tovu::platform::test_peer

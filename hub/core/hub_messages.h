// Names and private messages by which the hub's processes find one another.
#pragma once

#include "platform/msgwin/msgwin.h"

namespace tovu::hub {

inline constexpr char kMainWindowClass[] = "7370143E-E6D1-4330-A37A-B3F973AF7757";
inline constexpr char kMainWindowTitle[] = "Tovu中心";
inline constexpr char kCountdownWindowClass[] = "6C21461FE2A64FA9A9DD14D7EBD9346D";
inline constexpr char kCountdownWindowTitle[] = "Tovu中心启动窗口";
inline constexpr char kInstanceMutexName[] = "Velmora_Center";

// Private messages of the main window (kWmUser = 0x400). Posted values
// travel in wParam and lParam as noted. Those that carry a pointer
// (WM_HUBMENUCOMMAND, WM_GETLOGININFO) are accepted only from the hub's own
// process; other processes' copies are dropped by the message window.
inline constexpr platform::UINT WM_TRAYCALLBACK = 0x401;         // icon id, mouse message
inline constexpr platform::UINT WM_HUBMENUCOMMAND = 0x479;          // MenuCommand*, 0
inline constexpr platform::UINT WM_STARTDRAG = 0x4D2;            // 0, cursor
inline constexpr platform::UINT WM_FAVORITEMOUDLE = 0x590;       // code, 1 add / 0 remove
inline constexpr platform::UINT WM_CLOSEREQUEST = 0x591;         // 0, 0
inline constexpr platform::UINT WM_DOWNLOADMOUDLE = platform::kWmUser + 0x192;  // 0x592
inline constexpr platform::UINT WM_FAVORITETOPAGE = 0x593;       // 0, 0
inline constexpr platform::UINT WM_RECENTLYTOPAGE = 0x594;       // 0, 0
inline constexpr platform::UINT WM_GETLOGININFO = 0x595;         // heap copy of the record
inline constexpr platform::UINT WM_NTYJSLOGININFO = 0x596;       // 0, 0
inline constexpr platform::UINT WM_LOGINOUT = 0x597;             // 0, 0
inline constexpr platform::UINT WM_NAVLISTCHOSE = platform::kWmUser + 0x198;    // 0x598
inline constexpr platform::UINT WM_UPDATEMOUDLE = 0x599;         // code, 0 start / 3 cancel
inline constexpr platform::UINT WM_TEMPLATEAFTERLOGIN = 0x59C;   // template id
inline constexpr platform::UINT WM_FORCEUPDATE = 0x59D;          // code
// To the tray keeper from a later start that wants the window: 1 when the
// keeper ends so that the later start becomes the hub; a full hub answers 0.
inline constexpr platform::UINT WM_KEEPERHANDOVER = 0x59E;       // 0, 0
inline constexpr platform::UINT WM_SHOWFANKUI = platform::kWmUser + 0x298;      // 0x698
inline constexpr platform::UINT WM_LOGIN = 0xD1E;                // 0, 0
inline constexpr platform::UINT WM_SHOWMAINWND = 0x13FE;         // 0, 0
inline constexpr platform::UINT WM_CAPTUREDONE = 0x163FD;        // mode, 1 picture exists

// Actions of WM_DOWNLOADMOUDLE.
inline constexpr platform::LPARAM kDownloadInstall = 0;
inline constexpr platform::LPARAM kDownloadCancel = 3;
inline constexpr platform::LPARAM kDownloadRecordRecent = 4;
inline constexpr platform::LPARAM kDownloadIgnored = 5;

// Move by the caption (kScMove | HTCAPTION).
inline constexpr platform::WPARAM kSysCommandDrag = 0xF012;

// Thread identifiers of the hub.
inline constexpr int kMainThreadId = 0;
inline constexpr int kMiscThreadId = 1;

}  // namespace tovu::hub

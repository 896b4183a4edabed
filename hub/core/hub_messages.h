// Names and private messages by which the hub's processes find one another.
#pragma once

#include "platform/msgwin/msgwin.h"

namespace tovu::hub {

inline constexpr char kMainWindowClass[] = "7370143E-E6D1-4330-A37A-B3F973AF7757";
inline constexpr char kMainWindowTitle[] = "Tovu中心";
inline constexpr char kCountdownWindowClass[] = "6C21461FE2A64FA9A9DD14D7EBD9346D";
inline constexpr char kCountdownWindowTitle[] = "Tovu中心启动窗口";
inline constexpr char kInstanceMutexName[] = "Velmora_Center";

// Private messages of the main window.
inline constexpr platform::UINT WM_DOWNLOADMOUDLE = platform::WM_USER + 0x192;  // 0x592
inline constexpr platform::UINT WM_NAVLISTCHOSE = platform::WM_USER + 0x198;    // 0x598
inline constexpr platform::UINT WM_SHOWFANKUI = platform::WM_USER + 0x298;      // 0x698

// Thread identifiers of the hub.
inline constexpr int kMainThreadId = 0;
inline constexpr int kMiscThreadId = 1;

}  // namespace tovu::hub

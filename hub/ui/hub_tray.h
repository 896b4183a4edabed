// The hub's tray icon and its menu, the same for the main window and the
// tray keeper (tray_keeper_wnd.h), so the icon looks and answers alike in
// both. Threads: UI thread.
#pragma once

#include <string>

#include "hub/core/hub_messages.h"
#include "platform/paths.h"
#include "uikit/tray.h"
#include "uikit/window_impl_base.h"

namespace tovu::hub {

// webfront/img/logo.png of |folder|, "Tovu中心", menu "menu.xml"; activations
// and menu choices reach |owner| as WM_TRAYCALLBACK and WM_HUBMENUCOMMAND.
inline bool CreateHubTrayIcon(uikit::CTrayIcon* tray, uikit::WindowImplBase* owner,
                              const std::string& folder) {
  constexpr int kTrayIconId = 103;
  return tray->Create(owner, "velmora", platform::JoinPath(folder, "webfront/img/logo.png"),
                      kMainWindowTitle, WM_TRAYCALLBACK, "menu.xml", WM_HUBMENUCOMMAND,
                      kTrayIconId);
}

// The menu window above the pointer, as from a tray at the bottom of the
// screen.
inline void ShowHubTrayMenu(uikit::CTrayIcon* tray, const uikit::WindowImplBase& owner) {
  constexpr int kTrayMenuRaise = 92;  // pixels at 96 DPI
  tray->menu()->ShowWindowAtPointer(static_cast<int>(kTrayMenuRaise * owner.GetDpiScale() + 0.5));
}

}  // namespace tovu::hub

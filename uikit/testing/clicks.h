// Clicks as a user's would, for tests (only test programs link
// tovu_uikit_testing).
//
// Threads: the UI thread, as every call on the windows.
#pragma once

#include <string>

#include "uikit/tray.h"
#include "uikit/window_impl_base.h"

namespace tovu::uikit::testing {

// Emits the click of |window|'s button control |name|. False when there is
// no such button.
bool ClickControl(WindowImplBase& window, const std::string& name);

// Chooses item |name| of |menu|'s open window. False when the window is
// closed or has no such item.
bool ClickWindowItem(CMyMenuWnd& menu, const std::string& name);

}  // namespace tovu::uikit::testing

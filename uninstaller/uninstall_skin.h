// The uninstaller window's look: the suite's colours, font and title bar.
//
// UI thread only. Nothing throws; a missing style sheet leaves the toolkit's
// default look.
#pragma once

namespace tovu::uninstaller {

// The skin bundle's "style.css" for the window's screen (added once per
// process), and a press on the title bar (the top kTitleBarHeight pixels,
// outside its buttons) moves the frameless window. |native_window| is the
// window's toolkit window (WindowImplBase::GetNativeWindow()).
inline constexpr int kTitleBarHeight = 44;
void ApplyUninstallerLook(void* native_window);

}  // namespace tovu::uninstaller

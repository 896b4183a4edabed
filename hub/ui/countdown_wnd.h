// CCountdownWnd: the start countdown (skin "Countdown.xml", class and title
// of hub_messages.h), shown by a hub started with "-t=animation" while the
// real hub it started comes up hidden.
//
// The animation "show_gif" plays once; when it ends the countdown looks for
// the main window: found, it posts WM_SHOWMAINWND (0x13FE) there and closes;
// not yet, it looks again every 100 ms (timer 0x59B) until the window
// exists or the user closes the countdown. SC_CLOSE (Alt+F4, the system
// menu) ends the whole countdown process's loop.
//
// The window is transparent around the animation where the display
// composites, else it has the skin's plain background.
//
// Threads: UI thread. Ownership: Run() creates the window, which deletes
// itself when it closes.
#pragma once

#include <string>

#include "uikit/window_impl_base.h"

namespace tovu::hub {

inline constexpr uikit::UINT kCountdownPollTimer = 0x59B;
inline constexpr int kCountdownPollMs = 100;

class CCountdownWnd : public uikit::WindowImplBase {
 public:
  // Creates, centres and runs the countdown modally; returns when it has
  // closed (or the loop was asked to quit). False when the skin is missing.
  static bool Run();

 protected:
  std::string GetWindowClassName() const override;
  std::string GetSkinFile() override { return "Countdown.xml"; }
  void InitWindow() override;
  void Notify(uikit::TNotifyUI& msg) override;
  uikit::LRESULT HandleMessage(uikit::UINT msg, uikit::WPARAM wparam, uikit::LPARAM lparam,
                               bool& handled) override;
  void OnFinalMessage() override { delete this; }

 private:
  CCountdownWnd() = default;
  // Posts the show request when the main window exists; true then.
  bool ShowMainWindow();
};

}  // namespace tovu::hub

/*
 * Runs the start countdown window. It plays the skin's animation once and then asks the main
 * window to show itself. If that window is not there yet, it polls for it on a timer until it is
 * found. A system close ends the process's whole message loop, not just this window.
 */
#include "hub/ui/countdown_wnd.h"

#include "hub/core/hub_messages.h"
#include "platform/msgwin/msgwin.h"
#include "uikit/controls.h"
#include "uikit/uikit.h"

namespace tovu::hub {

bool CCountdownWnd::Run() {
  if (!uikit::InitUiKit()) return false;
  // Allocated on the heap because the window frees itself in OnFinalMessage; only a failed Create
  // leaves the delete to this function.
  auto* window = new CCountdownWnd();
  if (!window->Create(0, kCountdownWindowTitle, uikit::WS_POPUP | uikit::WS_SYSMENU,
                      uikit::WS_EX_LAYERED)) {
    delete window;
    return false;
  }
  window->CenterWindow();
  window->ShowModal();  // deletes the window on the way out
  return true;
}

std::string CCountdownWnd::GetWindowClassName() const { return kCountdownWindowClass; }

void CCountdownWnd::InitWindow() {
  // A skin without "show_gif" never sends "animationstop", so polling has to be started here
  // instead.
  if (auto* animation = FindControl<uikit::CAnimationUI>("show_gif")) {
    animation->StartAnimation();
  } else {
    // Without the animation, wait for the main window straight away.
    SetTimer(kCountdownPollTimer, kCountdownPollMs);
  }
}

bool CCountdownWnd::ShowMainWindow() {
  const platform::Hwnd main =
      platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
  // The window is matched by both class and title; a zero handle means the main window does not
  // exist yet.
  if (!main) return false;
  platform::PostMsg(main, WM_SHOWMAINWND, 0, 0);
  return true;
}

void CCountdownWnd::Notify(uikit::TNotifyUI& msg) {
  // When the animation ends, an existing main window is told to show at once. Otherwise polling
  // starts, so the countdown can stay open after the animation.
  if (msg.sType == "animationstop") {
    if (ShowMainWindow()) {
      Close(0);
    } else {
      SetTimer(kCountdownPollTimer, kCountdownPollMs);
    }
  } else if (msg.sType == "timer" && msg.wParam == kCountdownPollTimer) {
    // Each tick looks again; the timer is only killed once the show request has been posted.
    if (ShowMainWindow()) {
      KillTimer(kCountdownPollTimer);
      Close(0);
    }
  }
}

uikit::LRESULT CCountdownWnd::HandleMessage(uikit::UINT msg, uikit::WPARAM wparam,
                                            uikit::LPARAM lparam, bool& handled) {
  // The low four bits of a system-command code are not part of the command, so they are masked off
  // before comparing with close.
  if (msg == platform::kWmSysCommand && (wparam & 0xFFF0) == platform::kScClose) {
    // The countdown process has nothing else to do: it ends.
    uikit::QuitMessageLoop(0);
    handled = true;
  }
  return 0;
}

}  // namespace tovu::hub

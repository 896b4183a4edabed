// CExitMiniWnd: the exit-or-minimise prompt (skin "quitmini.xml", class
// "exitwnd", title "ExitWnd"). Asks what the main window's close button
// does: "btn_mini" hides the window to the tray, "btn_exit" quits; the
// check box "btn_no_remind" stops the question on later closes.
//
// Where the desktop shows no tray icons (uikit::TrayHostAvailable), the
// option reads "最小化到任务栏" and a line says why: the window is then
// minimised instead of hidden, so the task bar brings it back.
//
// Run(): reads exit.ini's [MainPanel] (exit_settings.h), preselects the
// option and the check box from it, and runs modally over |owner| (disabled
// meanwhile). "btn_confirm" saves both values and returns 1; "btn_cancel",
// "closebtn", a close request or a quit of the loop return 0 and save
// nothing. The prompt is sized for the monitor's DPI when it opens and again
// on each DPI change (WM_DPICHANGED), centred over its owner.
//
// Threads: UI thread. Ownership: Run() creates the prompt and it deletes
// itself when it ends.
#pragma once

#include <functional>
#include <string>

#include "hub/core/exit_settings.h"
#include "uikit/window_impl_base.h"

namespace tovu::hub {

class CExitMiniWnd : public uikit::WindowImplBase {
 public:
  // On confirm, |picked| (optional) receives the saved settings.
  static int Run(uikit::WindowImplBase* owner, const std::string& install_folder,
                 CloseSettings* picked = nullptr, bool tray = true);

  // Called with each prompt once it is shown, before the user can act: lets
  // automation and tests read and answer it. Empty to remove.
  static void SetShowHook(std::function<void(CExitMiniWnd*)> hook);

  // The close action as currently picked (true: quit).
  bool quits() const { return settings_.quits; }

 protected:
  std::string GetWindowClassName() const override { return "exitwnd"; }
  std::string GetSkinFile() override { return "quitmini.xml"; }
  void InitWindow() override;
  void Notify(uikit::TNotifyUI& msg) override;
  uikit::LRESULT HandleMessage(uikit::UINT msg, uikit::WPARAM wparam, uikit::LPARAM lparam,
                               bool& handled) override;
  void OnFinalMessage() override { delete this; }

 private:
  CExitMiniWnd(std::string install_folder, bool tray)
      : folder_(std::move(install_folder)), tray_(tray) {}
  void ApplyDpi(int dpi);
  void Confirm();

  std::string folder_;
  bool tray_ = true;
  CloseSettings settings_;
  CloseSettings* picked_ = nullptr;
  // Picking options before the prompt is set up must not count as the user's.
  bool ready_ = false;
};

}  // namespace tovu::hub

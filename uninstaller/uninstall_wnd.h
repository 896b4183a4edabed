// The uninstaller's window: page 0 asks, page 1 shows the removal's
// progress, page 2 says it is done. UI thread only; the removal runs on a
// worker thread that posts every progress value and the final page switch
// back to the window.
#pragma once
#include <functional>
#include <thread>

#include "uikit/window_impl_base.h"
#include "uninstaller/uninstall_core.h"

namespace tovu::uninstaller {

class CUninstallWnd : public uikit::WindowImplBase {
 public:
  // |confirm| runs on the UI thread when the user confirms, before the
  // removal starts (usage event, marker file).
  CUninstallWnd(RemovalOptions options, std::function<void()> confirm);
  ~CUninstallWnd() override;

  // Shows progress |p| in the two labels and the bar.
  void ShowProgress(double p);

 protected:
  std::string GetWindowClassName() const override { return kWindowClass; }
  std::string GetSkinFile() override { return "main.xml"; }
  void InitWindow() override;
  void Notify(uikit::TNotifyUI& msg) override;
  uikit::LRESULT HandleMessage(uikit::UINT msg, uikit::WPARAM wparam, uikit::LPARAM lparam,
                               bool& handled) override;
  void OnFinalMessage() override;

 private:
  RemovalOptions options_;
  std::function<void()> confirm_;
  std::thread worker_;
};

// Second-copy rules, then the window and its loop; the program's exit code.
int RunWindow(const RemovalOptions& options, std::function<void()> confirm);

}  // namespace tovu::uninstaller

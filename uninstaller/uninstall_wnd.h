// The uninstaller's window: page 0 asks, page 1 shows the removal's
// progress, page 2 says it is done. UI thread only; the removal runs on a
// worker thread that posts every progress value and the final page switch
// back to the window.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "uikit/window_impl_base.h"
#include "uninstaller/uninstall_core.h"

namespace tovu::uninstaller {

class CUninstallWnd : public uikit::WindowImplBase {
 public:
  // |confirm| runs on the UI thread when the user confirms, before the
  // removal starts (usage event, marker file).
  // A non-empty |refusal| (or a folder CheckSuiteFolder refuses) opens the
  // window on the last page, saying why nothing is removed.
  CUninstallWnd(RemovalOptions options, std::function<void()> confirm,
                std::string refusal = std::string());
  ~CUninstallWnd() override;

  // Shows progress |p| in the two labels and the bar.
  void ShowProgress(double p);
  // The last page, saying that nothing was removed and why.
  void ShowRefusal(const std::string& why);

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
  std::string refusal_;
  std::thread worker_;
  std::mutex result_mutex_;
  std::string worker_refusal_;  // set by the worker before its last message
};

// Second-copy rules, then the window and its loop; the program's exit code.
int RunWindow(const RemovalOptions& options, const std::string& refusal,
              std::function<void()> confirm);

}  // namespace tovu::uninstaller

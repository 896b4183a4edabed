// The tray keeper's window (hub/core/tray_keeper.h): never shown. It carries
// the main window's class and title, so that later instances and the
// suite's programs find the hub while it waits in the tray, and owns the
// tray icon and its menu.
//
// Threads: UI thread (thread 0). Ownership: RunTrayKeeper creates and ends
// it; the window deletes itself in OnFinalMessage.
#pragma once

#include <functional>
#include <string>

#include "hub/core/tray_keeper.h"
#include "uikit/tray.h"
#include "uikit/window_impl_base.h"

namespace tovu::hub {

class CTrayKeeperWnd : public uikit::WindowImplBase {
 public:
  // |requests| outlives the window; |done| is called once, with true when
  // the hub is wanted back, as the window closes.
  CTrayKeeperWnd(std::string folder, KeeperRequests* requests, std::function<void(bool)> done);

  std::string GetWindowClassName() const override;
  std::string GetSkinFile() override { return "traykeeper.xml"; }
  void InitWindow() override;
  uikit::LRESULT HandleMessage(uikit::UINT msg, uikit::WPARAM wparam, uikit::LPARAM lparam,
                               bool& handled) override;
  void OnFinalMessage() override;

 private:
  // Ends the keeper for the hub to come back after |delay_ms|, in which
  // further requests are still recorded.
  void ComeBack(int delay_ms);
  // Closes the window after |delay_ms|, through the loop.
  void CloseAfter(int delay_ms);
  // Coming back or handed over: the keeper is ending.
  bool Leaving() const { return back_ || requests_->handed_over(); }
  void OnMenuCommand(const std::string& name);

  std::string folder_;
  KeeperRequests* requests_;
  std::function<void(bool)> done_;
  uikit::CTrayIcon tray_;
  bool back_ = false;
};

// HubUiFactory::run_tray_keeper: the toolkit without its graphics stack,
// the window and its loop on this thread (as thread 0).
bool RunTrayKeeper(const std::string& folder, KeeperRequests* requests);

}  // namespace tovu::hub

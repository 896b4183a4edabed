// What the page bridge and the tool starts need of the main window and the
// libraries it loaded. CMainWnd implements it; tests record the calls.
//
// Threads: thread 0 only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/core/page_value.h"
#include "platform/msgwin/msgwin.h"

namespace tovu::hub {

// Why the account service is asked to sign in; decides what the
// completion does.
enum class LoginPurpose { kMainWindow, kTemplate };

class HubActions {
 public:
  virtual ~HubActions() = default;

  // Posts a private message to the main window.
  virtual void PostToMainWnd(platform::UINT msg, platform::WPARAM wparam,
                             platform::LPARAM lparam) = 0;
  // Runs |task| on thread 0 after |delay_ms|, dropped when the window is gone.
  virtual void PostDelayed(std::function<void()> task, int delay_ms) = 0;
  // Shell "open" of a program with parameters; false when it did not start.
  virtual bool OpenProgram(const std::string& program, const std::string& parameters) = 0;
  // Shell "open" of a link or document.
  virtual bool OpenDocument(const std::string& target) = 0;
  // TjFunc("ads", "tovu", event id, 1) of Tallyx.dll when it is loaded.
  virtual void ReportEvent(const std::u16string& event_id) = 0;
  // StartScrivo(mode, hide host) of Scrivo.dll; false when it is missing or
  // refused.
  virtual bool StartCapture(int mode) = 0;
  // Calls a global function of the page.
  virtual void CallPage(const std::string& name, const std::vector<PageArg>& args) = 0;
  // Asks the user |text| in the suite's message box; true for "confirm".
  // Runs a modal loop: never call it inside a message that another
  // program waits on.
  virtual bool AskUser(const std::string& text) = 0;
  // Puts |text| on the clipboard; false when there is none.
  virtual bool CopyText(const std::u16string& text) = 0;
  // QueryIsLogin of Plexinfo.dll; nullopt when it is not exported.
  virtual std::optional<bool> QueryIsLogin() = 0;
  // QueryLogin of Plexinfo.dll with |text|; false when it is not exported.
  virtual bool QueryLogin(LoginPurpose purpose, const std::string& text) = 0;
};

}  // namespace tovu::hub

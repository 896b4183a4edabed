// Test double of HubActions: records every call as a line of text. Set
// |fail| to make the actions that can fail (program, document, capture,
// clipboard, sign-in) answer false, as when the program is missing.
#pragma once

#include <string>
#include <vector>

#include "common/text.h"
#include "hub/core/hub_actions.h"

namespace tovu::hub::testing {

// Each action appends one line to |calls|, except QueryIsLogin, which only answers |is_login|.
// Actions that return bool answer !|fail|, except AskUser, which answers |answer| whatever |fail|
// holds.
class FakeHubActions : public HubActions {
 public:
  std::vector<std::string> calls;
  // Tasks given to PostDelayed, kept in order and never run here; a test runs them itself to
  // simulate the delay passing.
  std::vector<std::function<void()>> delayed;
  // What QueryIsLogin answers; nullopt by default.
  std::optional<bool> is_login = std::nullopt;
  bool fail = false;
  bool answer = false;  // what AskUser answers

  void PostToMainWnd(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) override {
    // The message goes through Hex and WPARAM is cast to int, so PostToMainWnd(0x400, 3, 7)
    // records "post 0x400 3 7".
    calls.push_back("post " + Hex(msg) + " " + std::to_string(static_cast<int>(w)) + " " +
                    std::to_string(l));
  }
  void PostDelayed(std::function<void()> task, int delay_ms) override {
    calls.push_back("delayed " + std::to_string(delay_ms));
    delayed.push_back(std::move(task));
  }
  bool OpenProgram(const std::string& program, const std::string& parameters) override {
    calls.push_back("open " + program + " [" + parameters + "]");
    return !fail;
  }
  bool OpenDocument(const std::string& target) override {
    calls.push_back("document " + target);
    return !fail;
  }
  void ReportEvent(const std::u16string& event_id) override {
    calls.push_back("report " + Utf16ToUtf8(event_id));
  }
  bool StartCapture(int mode) override {
    calls.push_back("capture " + std::to_string(mode));
    return !fail;
  }
  void CallPage(const std::string& name, const std::vector<PageArg>& args) override {
    std::string line = "page " + name;
    // Int arguments print in decimal and texts as UTF-8, so CallPage("show", {2, u"x"}) records
    // "page show 2 x".
    for (const PageArg& a : args)
      line += " " + (std::holds_alternative<int>(a) ? std::to_string(std::get<int>(a))
                                                    : Utf16ToUtf8(std::get<std::u16string>(a)));
    calls.push_back(line);
  }
  bool AskUser(const std::string& text) override {
    calls.push_back("ask " + text);
    return answer;
  }
  bool CopyText(const std::u16string& text) override {
    calls.push_back("copy " + Utf16ToUtf8(text));
    return !fail;
  }
  std::optional<bool> QueryIsLogin() override { return is_login; }
  bool QueryLogin(LoginPurpose purpose, const std::string& text) override {
    // Any purpose other than kTemplate is recorded as "window".
    calls.push_back(std::string("login ") +
                    (purpose == LoginPurpose::kTemplate ? "template " : "window ") + text);
    return !fail;
  }

  static std::string Hex(unsigned v) {
    char b[16];
    // The "#" flag adds "0x" to nonzero values only, so 0 gives "0".
    std::snprintf(b, sizeof b, "%#x", v);
    return b;
  }
};

}  // namespace tovu::hub::testing

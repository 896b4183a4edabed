// The account service's main window: the server side of the account
// protocol (plugin_support/account_records.h), the session, the account
// requests to the web service and the account summary pushes.
//
// The window is a message window of class "tovuvip" ("tovuAdminvip" for the
// administrator build) named by the processor identifier; it has no visible
// surface. Requests are handled one at a time on the UI thread (the
// framework thread that calls Start()); answers to a request are sent
// before the request returns, as nested sends to the requester's reply
// window. Web replies arrive on Netsling's threads and take the session
// lock; every answer sent outside a request handler takes the answer lock,
// summary pushes the summary lock.
//
// The session token and the client password never reach a log or trace.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/logon_channel.h"
#include "account/session_store.h"
#include "account/trace_log.h"
#include "platform/child_channel.h"
#include "platform/msgwin/msgwin.h"
#include "plugin_support/account_records.h"
#include "plugin_support/netsling_binding.h"
#include "stats/tallyx_binding.h"
#include "taskkit/weak_ptr.h"

namespace tovu::account {

struct AccountServiceSettings {
  std::string program_folder;
  std::string data_folder;
  std::string account_host;  // base address with scheme, no trailing "/"
  std::string ca_file;       // "[tls] ca_file": trusted by the sign-in page's view too
  // http:// account hosts are refused (requests and the sign-in page carry
  // the session token) unless this development switch is set.
  bool allow_plain_http = false;
  std::string machine_number;
  std::string processor_id;
  std::string login_page_key;  // shared with the sign-in page
  bool admin = false;
  // TjFunc of the statistics library (null: events are skipped).
  stats::TjFuncPtr tj_func = nullptr;
  // The framework thread that waits for other windows and reports
  // statistics events; when it is not running that work runs on the UI
  // thread.
  int chores_thread_id = 1;
  // Where the customer-service contact comes from (Plexinfo.dll in the
  // program's folder; empty: no contact).
  std::string plexinfo_path;
  // Longest wait for the account information at start-up.
  int account_info_wait_ms = 10000;
  // Period of the summary push.
  int summary_period_ms = 3600 * 1000;
};

// Whether a sign-out reply ends the session: it parses as a JSON object and
// its "code" is missing, null or 200.
bool LogoutReplySignsOut(const std::string& body);

// Lives until the process ends: web replies may arrive at any time.
//
// A sign-in request opens the sign-in window (login_wnd.h) in a program of
// its own, "Logon.exe" from the service's folder (logon_channel.h), which
// ends with the window: the service never loads the toolkit or the web
// engine. The program is watched from the UI thread, which never waits for
// it; a program that cannot start, ends without a result or says something
// that does not parse ends that sign-in with result 0.
class AccountService {
 public:
  // |netsling| may lack entry points: then no web request is made.
  AccountService(AccountServiceSettings settings, const NetslingBinding* netsling);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Main window initialisation on the UI thread: trace, session, account
  // information, the service window, the first summary push. False when the
  // service window cannot be created. |on_close| runs (on the UI thread)
  // when the window receives kWmClose.
  bool Start(std::function<void()> on_close);

  platform::Hwnd window() const { return window_; }
  Session session() const;
  std::string client_password() const;

  // Sends the account summary to the remembered target, else to the hub's
  // reply window; skipped when neither exists.
  void PushSummary();

 private:
  platform::LRESULT OnMessage(platform::UINT msg, platform::WPARAM wparam, platform::LPARAM lparam);
  void OnCopyData(const platform::CopyDataStruct& cds);
  void HandleLogin(const std::vector<unsigned char>& buffer);
  // Starts the sign-in program for the current request; its end answers
  // the requester the window serves then (FinishLogin).
  void ShowLoginWindow();
  // A message of the sign-in program (nullopt: it has gone).
  void OnLogonMessage(std::optional<std::string> text);
  // The sign-in program's session is over with |result|: the channel
  // closes (a program still running then ends) and the requester is
  // answered as the window's end (not for -1).
  void FinishLogin(int result);
  // ShowLoginWindow once the UI thread is idle, unless the service is gone.
  static void ShowLoginWindowSoon(taskkit::WeakPtr<AccountService> weak);
  // Result 0 in the short record (no text) to |request|'s reply window.
  void AnswerReplaced(const UserLogin& request);

  // What the sign-in window reports, through its program.
  void LoginTrace(const std::string& text);
  void LoginSucceeded(const Session& session);
  void ReportLoginEvent(const std::u16string& source_id, const std::u16string& event_id);
  void OpenCustomerService();
  void LoginReplaced();
  void HandleShowInfo(const std::vector<unsigned char>& buffer);
  void HandleIsLogin(const std::vector<unsigned char>& buffer);
  void HandleLoginOut(const std::vector<unsigned char>& buffer);
  void HandleClientPassword(const std::vector<unsigned char>& buffer);

  void FetchAccountInfo();
  void OnLogoutReply(const std::string& body);
  // Issues a GET; |done| gets the body (empty on failure) on Netsling's
  // thread, exactly once. False when Netsling is not there.
  bool Get(const std::string& url, std::function<void(std::string)> done);
  std::string AccountUrl(const std::string& path_and_query) const;
  bool SendRecord(platform::Hwnd to, std::uint32_t code, const std::vector<unsigned char>& bytes);
  void ScheduleSummaryPush();

  const AccountServiceSettings settings_;
  const NetslingBinding* netsling_;
  SessionStore store_;
  TraceLog trace_;
  platform::Hwnd window_ = 0;
  int ui_thread_id_ = 0;
  std::function<void()> on_close_;

  mutable std::mutex session_mu_;
  Session session_;                  // guarded by session_mu_
  std::string client_password_;      // guarded by session_mu_
  std::uint32_t summary_target_ = 0; // guarded by session_mu_

  // The request the sign-in window serves (shown or about to be); a newer
  // one takes its place.
  std::optional<UserLogin> current_login_;  // UI thread only
  // The running sign-in program; UI thread only.
  struct LogonChild {
    platform::Process process;
    std::unique_ptr<platform::Channel> channel;
    platform::Hwnd window = 0;  // once open
  };
  std::unique_ptr<LogonChild> logon_;
  std::string login_machine_number_;    // UI thread only

  std::mutex answer_mu_;   // answers sent outside a request handler
  std::mutex summary_mu_;  // summary pushes

  taskkit::WeakPtrFactory<AccountService> weak_factory_;  // last: invalidated first
};

}  // namespace tovu::account

// Plexinfo.dll: how a process of the suite takes part in the account
// protocol (plugin_support/account_records.h) and shares the machine
// number, its customer-service contact and starting the hub.
//
// One PlexinfoHelper per process (GetInstance). A process declares its
// plug-in name first (SetCurPluginName: "cc" for the hub); the first
// GetInstance then creates the reply window, a message window of class
// kReplyClassPrefix + plug-in name and title "STATIC", on the calling thread
// when it is a framework thread (taskkit), else on a thread of the library's
// own. The account service answers requests by sending to that window.
//
// Threads: every member may be called from any thread. Login and summary
// callbacks run on the reply window's thread. The flat exports below forward
// to the instance, for callers that bind by name.
//
// Errors: with no account service running, requests go nowhere: callbacks
// are not called and the queries return the last answer (false at first).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_support/account_records.h"
#include "common/export.h"

namespace tovu::account {
class ReplyWindow;
struct ContactRecord;
}  // namespace tovu::account

class TOVU_EXPORT PlexinfoHelper {
 public:
  // (window handed back, result code, the request's text)
  using LoginCallback = void (*)(std::uint32_t window, std::int32_t result, const char* text);
  using ShowInfoCallback = void (*)(tovu::account::TOVUShowInfo info);

  // Created on the first call, race-free; lives until the process ends.
  static PlexinfoHelper* GetInstance();
  // The plug-in name and administrator style of this process; the reply
  // window's class is fixed by the values at the first GetInstance.
  static void SetCurPluginName(const std::u16string& name, bool admin);

  PlexinfoHelper(const PlexinfoHelper&) = delete;
  PlexinfoHelper& operator=(const PlexinfoHelper&) = delete;
  ~PlexinfoHelper();

  void SetMainHwnd(std::uint32_t hwnd);
  // "tovuAdminvip" for an administrator-style plug-in, else "tovuvip".
  std::u16string GetBrisvaneName() const;
  // Asks the service to sign the user in; |callback| is called once, with
  // the answer to this request, and then forgotten (not at all when the
  // service cannot be reached).
  void QueryLogin(LoginCallback callback, const std::string& text);
  // |callback| is called with every sign-in answer this process receives.
  void RegisterNtyLoginInfo(LoginCallback callback);
  // A sign-in answer; |carries_text| false for the short record of a
  // replaced request.
  void OnNtyLoginInfo(tovu::account::UserLogin login, bool carries_text = true);
  // |callback| (the last one given) receives every account summary.
  void QueryShowPluginInfo(ShowInfoCallback callback);
  void OnNtyPluginInfo(tovu::account::TOVUShowInfo info);
  bool QueryIsLogin();
  bool QueryLoginOut();
  // A non-empty |buffer| (at least 100 characters) is sent as the new client
  // password; an empty one receives the stored password.
  void SetOrGetClientPassword(const char16_t* ignored, char16_t* buffer);
  // Opens the customer-service contact when it is known and a web or mail
  // link.
  void StartPluginServiceQQ();
  // The contact as known now (empty until the document has answered).
  std::string ServiceContact() const;
  // The reply window of this process.
  std::uint32_t ReplyWindowHandle() const;

  static std::u16string cur_plugin_;
  static bool is_admin_;

 private:
  PlexinfoHelper();
  std::uint32_t FindService() const;
  bool Send(std::uint32_t code, const std::vector<unsigned char>& record, bool must_exist);

  std::unique_ptr<tovu::account::ReplyWindow> reply_window_;
  std::u16string service_window_name_;
  std::atomic<std::uint32_t> host_window_{0};
  std::mutex callbacks_mu_;
  std::vector<LoginCallback> login_callbacks_;  // guarded by callbacks_mu_
  struct PendingLogin {
    std::uint64_t id;
    LoginCallback callback;
    std::string text;
  };
  std::vector<PendingLogin> pending_logins_;  // oldest first; guarded by callbacks_mu_
  std::uint64_t next_login_id_ = 0;           // guarded by callbacks_mu_
  ShowInfoCallback show_info_callback_ = nullptr;
  std::shared_ptr<tovu::account::ContactRecord> contact_;
};

extern "C" {
TOVU_EXPORT void SetCurPluginName(const char16_t* name, int admin);
TOVU_EXPORT void SetMainHwnd(std::uint32_t hwnd);
TOVU_EXPORT void QueryLogin(PlexinfoHelper::LoginCallback callback, const char* text);
TOVU_EXPORT void QueryShowPluginInfo(PlexinfoHelper::ShowInfoCallback callback);
TOVU_EXPORT bool QueryIsLogin();
TOVU_EXPORT bool QueryLoginOut();
TOVU_EXPORT void SetOrGetClientPassword(const char16_t* ignored, char16_t* buffer);
TOVU_EXPORT void StartPluginServiceQQ();
// Starts the hub from the installation folder unless one runs ("-tray=1"
// when |tray|).
TOVU_EXPORT void StartVelmora(bool tray);
}

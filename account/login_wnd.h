// The sign-in window: a small skin window ("Logon.xml", 504 by 592) that
// shows the suite's QR sign-in page. The page reports through three bound
// functions ("OnCanShow", "CheckLogonWX", "LogonTimeOut"); a confirmed
// sign-in stores the session through the delegate and closes the window.
//
// Results of ShowModal(): 1 after the page reported a sign-in, 0 after a
// page result that is none (it is traced), after the close button or a
// quit of the loop, -1 when a newer sign-in request replaced the window
// (WM_USER+94; the window's requester was answered then). The page's
// "LogonTimeOut" ends nothing: the window shows the expired code and its
// refresh button, as when its own countdown reaches 0.
//
// The window is a message window of class "LoginWnd" named by the
// processor identifier, so the service finds it from any thread; the user
// sees the title "Tovu中心 登录". Created for a host window of another
// process (the requester's), it is transient for it and modal to it, and it
// ends (0) once that window is gone. Its
// messages carrying pointers or driving its state are local-only; only the
// replacement request may come from outside.
//
// Threads: UI thread only (the kit's). The bound functions run there too.
// The page's decoded result carries the session token: it is never logged.
#pragma once

#include <optional>
#include <string>

#include "account/session_store.h"
#include "uikit/window_impl_base.h"
#include "uikit/wke_webkit_ui.h"

namespace tovu::uikit {
class CLabelUI;
class CWkeWebkitUI;
}  // namespace tovu::uikit

namespace tovu::account {

inline constexpr uikit::UINT kLoginTickMessage = 0x400 + 35;      // wParam: seconds left
inline constexpr uikit::UINT kLoginPageReadyMessage = 0x400 + 501;
inline constexpr uikit::UINT kLoginPageResultMessage = 0x400 + 601;  // lParam: std::string*, owned by the receiver
inline constexpr uikit::UINT kLoginPageExpiredMessage = 0x400 + 602;
inline constexpr int kLoginCountdownSeconds = 121;
// A page that has not said it can be shown after this long counts as
// unreachable (the service accepted but does not answer).
inline constexpr int kLoginPageWaitSeconds = 15;
// What the window shows instead of an endless loading animation.
inline constexpr char kLoginUnreachableText[] = "无法连接登录服务，请点击刷新重试";
inline constexpr char kLoginInsecureText[] = "登录服务地址不是 https，已拒绝连接";
inline constexpr double kLoginPageZoom = 1.16;

// What the window needs from the service. Called on the UI thread unless
// said otherwise.
class LoginWndDelegate {
 public:
  virtual ~LoginWndDelegate() = default;
  // A [login] trace line (" Navigate url", " WEBUI_INFO", ...).
  virtual void LoginTrace(const std::string& text) = 0;
  // A confirmed sign-in: store it, push the summary, fetch the account
  // information.
  virtual void LoginSucceeded(const Session& session) = 0;
  // A statistics event ("ads", source id, event id, 1). Must not block:
  // the window asks from its UI thread.
  virtual void ReportLoginEvent(const std::u16string& source_id,
                                const std::u16string& event_id) = 0;
  // Opens the customer-service contact of the plug-in "login".
  virtual void OpenCustomerService() = 0;
  // A newer request replaces |window|: answer its requester.
  virtual void LoginReplaced(uikit::Hwnd window) = 0;
};

struct LoginWndSettings {
  std::string account_host;   // base address, no trailing "/"
  std::string machine_number;
  std::string processor_id;
  std::string login_page_key;  // 16 characters, shared with the page
  std::string ca_file;         // trusted besides the system's CAs for the page
  // An http:// account host is refused (the page hands over the session)
  // unless this development switch is set (account_host.h).
  bool allow_plain_http = false;
};


// "%s/oauth/goto/tovu/tovu/%s"; the machine number is percent-encoded as a
// path segment so it cannot leave the page's path.
std::string LoginPageUrl(const std::string& account_host, const std::string& machine_number);
// The origin ("scheme://host[:port]/") the view is limited to.
std::string LoginPageOrigin(const std::string& account_host);
// Base64, then AES-128-ECB under |key| with PKCS#7 padding; nullopt when any
// step fails.
std::optional<std::string> DecodePageResult(const std::string& argument, const std::string& key);
// The "showTime" text for a countdown value.
std::string CountdownText(int seconds_left);

enum class PageResult { kParseError, kValueError, kSignedIn };
// Reads the decoded page result: an object with "code" 200 and an object
// "data" with "jwt" (string) and "id" (integer) signs in.
PageResult ParsePageResult(const std::string& text, Session* session);

class CLoginWnd : public uikit::WindowImplBase, public uikit::IWkeCallback {
 public:
  CLoginWnd(LoginWndSettings settings, LoginWndDelegate* delegate);
  ~CLoginWnd() override;

  void SetSourceId(const std::u16string& id) { source_id_ = id; }
  void SetEventId(const std::u16string& id) { event_id_ = id; }
  // A newer sign-in request takes this window over (see TovuLogonTakeOver).
  void TakeOver(uikit::Hwnd host_window, const std::u16string& event_id);

  // Binds the page's functions into every view of the process; once, after
  // the web kit is up.
  static void BindPageFunctions();
  // The sign-in window the page's functions report to (0: none).
  static uikit::Hwnd Current();

  // For tests and automation.
  int seconds_left() const { return seconds_left_; }
  bool page_ready() const { return page_ready_; }
  const std::string& page_url() const { return page_url_; }
  uikit::CWkeWebkitUI* web_view() const { return web_; }

 protected:
  std::string GetWindowClassName() const override;
  std::string GetSkinFile() override;
  void InitWindow() override;
  void Notify(uikit::TNotifyUI& msg) override;
  uikit::LRESULT HandleMessage(uikit::UINT msg, uikit::WPARAM wparam, uikit::LPARAM lparam,
                               bool& handled) override;

 private:
  void OnTick(int seconds_left);
  void OnPageReady();
  void OnPageResult(const std::string& text);
  void OnPageExpired();
  void OnCloseClicked();
  void OnRefreshClicked();
  // The page cannot be had: the loading animation gives way to |text| and,
  // with |retry|, the refresh button.
  void ShowUnreachable(const char* text, bool retry);
  void OnWkeLoadingFinish(uikit::CWkeWebkitUI* control, const std::u16string& url,
                          wkeLoadingResult result, const std::u16string& reason) override;

  const LoginWndSettings settings_;
  LoginWndDelegate* const delegate_;
  std::u16string source_id_ = u"tovu";
  std::u16string event_id_;
  std::string page_url_;
  int seconds_left_ = kLoginCountdownSeconds;
  bool page_ready_ = false;
  bool finished_ = false;
  bool unreachable_ = false;
  int waited_seconds_ = 0;  // for the page, since the last load
  uikit::CWkeWebkitUI* web_ = nullptr;
  uikit::CControlUI* gif_ = nullptr;
  uikit::CControlUI* show_time_ = nullptr;
  uikit::CControlUI* refresh_ = nullptr;
};

}  // namespace tovu::account

#include "account/login_wnd.h"

#include "account/account_host.h"

#include <cstdlib>

#include "common/json_text.h"
#include <json/json.h>

#include <cstdio>
#include <memory>

#include "common/crypto.h"
#include "common/text.h"
#include "plugin_support/account_records.h"
#include "uikit/controls.h"
#include "uikit/wke_webkit_ui.h"

namespace tovu::account {
namespace {

constexpr uikit::UINT kCountdownTimer = 1;
constexpr char kLoginWindowTitle[] = "Tovu中心 登录";
constexpr char kExpiredText[] = "二维码已过期，刷新页面获取新二维码";

uikit::Hwnd g_current = 0;

// Page result text handed from a bound function to the window.
void PostResult(const char* argument, const std::string* key) {
  const uikit::Hwnd to = g_current;
  if (to == 0 || key == nullptr) return;
  std::optional<std::string> text = DecodePageResult(argument ? argument : "", *key);
  // An undecodable argument still ends the sign-in as a result that does
  // not parse.
  auto* owned = new std::string(text ? std::move(*text) : std::string());
  if (!platform::PostMsg(to, kLoginPageResultMessage, 0, reinterpret_cast<platform::LPARAM>(owned))) {
    delete owned;
  }
}

std::string g_page_key;

jsValue OnCanShow(jsExecState, void*) {
  if (g_current != 0) platform::PostMsg(g_current, kLoginPageReadyMessage, 0, 0);
  return uikit::WkeKit()->jsUndefined();
}

// The page's own time-out: the code expired. Its argument carries nothing
// the window needs.
jsValue LogonTimeOut(jsExecState, void*) {
  if (g_current != 0) platform::PostMsg(g_current, kLoginPageExpiredMessage, 0, 0);
  return uikit::WkeKit()->jsUndefined();
}

jsValue CheckLogon(jsExecState es, void*) {
  const auto* kit = uikit::WkeKit();
  PostResult(kit->jsToTempString(es, kit->jsArg(es, 0)), &g_page_key);
  return kit->jsUndefined();
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string LoginPageUrl(const std::string& account_host, const std::string& machine_number) {
  std::string segment;
  for (unsigned char c : machine_number) {
    if (Unreserved(c)) {
      segment += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      segment += hex;
    }
  }
  // "." and ".." as a whole segment would move up the path.
  if (segment == "." || segment == "..") segment = segment == "." ? "%2E" : "%2E%2E";
  return account_host + "/oauth/goto/tovu/tovu/" + segment;
}

std::string LoginPageOrigin(const std::string& account_host) {
  const size_t scheme = account_host.find("://");
  const size_t path = account_host.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return account_host.substr(0, path) + "/";
}

std::optional<std::string> DecodePageResult(const std::string& argument, const std::string& key) {
  std::optional<std::string> sealed = Base64Decode(argument);
  if (!sealed || sealed->empty()) return std::nullopt;
  return Aes128EcbDecrypt(*sealed, key);
}

std::string CountdownText(int seconds_left) {
  if (seconds_left < 1) return kExpiredText;
  return std::to_string(seconds_left) + "秒后二维码过期";
}

PageResult ParsePageResult(const std::string& text, Session* session) {
  Json::Value root;
  if (!ParseJsonText(text, &root) || !root.isObject()) {
    return PageResult::kParseError;
  }
  const Json::Value& code = root["code"];
  const Json::Value& data = root["data"];
  if (!code.isIntegral() || code.asInt64() != 200 || !data.isObject()) {
    return PageResult::kValueError;
  }
  const Json::Value& jwt = data["jwt"];
  const Json::Value& id = data["id"];
  if (!jwt.isString() || !id.isIntegral()) return PageResult::kValueError;
  if (session) {
    session->jwt = jwt.asString();
    session->user_id = std::to_string(id.asInt64());
  }
  return PageResult::kSignedIn;
}

CLoginWnd::CLoginWnd(LoginWndSettings settings, LoginWndDelegate* delegate)
    : settings_(std::move(settings)), delegate_(delegate) {
  g_page_key = settings_.login_page_key;
}

CLoginWnd::~CLoginWnd() {
  if (g_current != 0 && g_current == GetHWND()) g_current = 0;
}

void CLoginWnd::BindPageFunctions() {
  uikit::CWkeWebkitUI::BindFunction("OnCanShow", OnCanShow, nullptr, 1);
  uikit::CWkeWebkitUI::BindFunction("CheckLogonWX", CheckLogon, nullptr, 1);
  uikit::CWkeWebkitUI::BindFunction("LogonTimeOut", LogonTimeOut, nullptr, 1);
}

uikit::Hwnd CLoginWnd::Current() { return g_current; }

std::string CLoginWnd::GetWindowClassName() const { return kLoginWindowClass; }
std::string CLoginWnd::GetSkinFile() { return "Logon.xml"; }

void CLoginWnd::InitWindow() {
  // Only the replacement request may come from another process.
  SetLocalOnlyMessages({kLoginTickMessage, kLoginPageReadyMessage, kLoginPageResultMessage,
                        kLoginPageExpiredMessage});
  g_current = GetHWND();
  web_ = FindControl<uikit::CWkeWebkitUI>("web_wx");
  gif_ = FindControl("gif_wx");
  show_time_ = FindControl("showTime");
  refresh_ = FindControl("ShowRCode");

  // One form of the countdown from the first moment on (a refusal below
  // takes its place).
  if (show_time_ != nullptr) show_time_->SetText(CountdownText(seconds_left_));
  page_url_ = LoginPageUrl(settings_.account_host, settings_.machine_number);
  if (!AccountHostAllowed(settings_.account_host, settings_.allow_plain_http)) {
    // The page hands the session token over: never in the clear.
    delegate_->LoginTrace(" plain HTTP account host refused (TOVU_DEV_PLAIN_HTTP=1 allows it)");
    ShowUnreachable(kLoginInsecureText, false);
  } else if (web_ != nullptr) {
    web_->SetWkeCallback(this);
    if (!settings_.ca_file.empty() && !uikit::TrustExtraCaFile(settings_.ca_file))
      delegate_->LoginTrace(" CA file not usable");
    delegate_->LoginTrace(" Navigate url");
    web_->SetAllowedPrefixes({LoginPageOrigin(settings_.account_host)});
    web_->Navigate(Utf8ToUtf16(page_url_));
    // The skin is drawn for 100 % (sizes here are logical pixels already).
    web_->SetZoom(static_cast<float>(kLoginPageZoom));
  }
  // The user reads the title; other processes find the window by the
  // processor identifier, the message window's own title.
  SetTitle(kLoginWindowTitle);
  platform::SetMsgWindowText(GetHWND(), settings_.processor_id);
  SetTimer(kCountdownTimer, 1000);
}

void CLoginWnd::Notify(uikit::TNotifyUI& msg) {
  if (msg.sType == "windowinit") {
    CenterWindow();
  } else if (msg.sType == "timer" && msg.wParam == kCountdownTimer) {
    // The requester's window went (the hub ended): nobody waits any more.
    if (owner() != 0 && !platform::IsWindow(owner()) && !finished_) {
      delegate_->LoginTrace(" host gone");
      finished_ = true;
      Close(0);
      return;
    }
    // Counts while the page is shown, so a slow page load does not eat
    // into the code's time on screen.
    if (page_ready_) --seconds_left_;
    if (!page_ready_ && !unreachable_ && ++waited_seconds_ >= kLoginPageWaitSeconds)
      ShowUnreachable(kLoginUnreachableText, true);
    SendMsg(kLoginTickMessage, static_cast<uikit::WPARAM>(seconds_left_));
  } else if (msg.sType == "click" && msg.pSender != nullptr) {
    const std::string& name = msg.pSender->GetName();
    if (name == "close") {
      OnCloseClicked();
    } else if (name == "ShowRCode") {
      OnRefreshClicked();
    } else if (name == "service") {
      delegate_->OpenCustomerService();
    }
  }
}

uikit::LRESULT CLoginWnd::HandleMessage(uikit::UINT msg, uikit::WPARAM wparam,
                                        uikit::LPARAM lparam, bool& handled) {
  switch (msg) {
    case kLoginTickMessage:
      handled = true;
      OnTick(static_cast<int>(static_cast<std::int64_t>(static_cast<std::int32_t>(wparam))));
      return 0;
    case kLoginPageReadyMessage:
      handled = true;
      OnPageReady();
      return 0;
    case kLoginReplacedMessage:
      handled = true;
      if (!finished_) {
        finished_ = true;
        delegate_->LoginReplaced(GetHWND());
        Close(-1);
      }
      return 0;
    case kLoginPageExpiredMessage:
      handled = true;
      if (!finished_) OnPageExpired();
      return 0;
    case kLoginPageResultMessage: {
      handled = true;
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lparam));
      if (text && !finished_) OnPageResult(*text);
      return 0;
    }
    default:
      return 0;
  }
}

void CLoginWnd::OnTick(int seconds_left) {
  if (!page_ready_ || show_time_ == nullptr) return;
  show_time_->SetText(CountdownText(seconds_left));
  if (seconds_left < 1 && refresh_ != nullptr) refresh_->SetVisible(true);
}

void CLoginWnd::OnPageReady() {
  if (gif_ != nullptr) gif_->SetVisible(false);
  if (web_ != nullptr) web_->SetVisible(true);
  const bool first = !page_ready_;
  page_ready_ = true;
  // The code's full time shows at once rather than the skin's placeholder.
  if (first) OnTick(seconds_left_);
}

void CLoginWnd::TakeOver(uikit::Hwnd host_window, const std::u16string& event_id) {
  event_id_ = event_id;
  SetOwner(host_window);
  BringToFront();
}

void CLoginWnd::OnPageExpired() {
  delegate_->LoginTrace(" time out");
  // The page gave up on its code before our countdown did: show expiry now,
  // with the refresh, and keep the window for a new code.
  seconds_left_ = 0;
  if (show_time_ != nullptr) show_time_->SetText(CountdownText(0));
  if (refresh_ != nullptr) refresh_->SetVisible(true);
}

void CLoginWnd::OnPageResult(const std::string& text) {
  delegate_->LoginTrace(" WEBUI_INFO");
  Session session;
  const PageResult parsed = ParsePageResult(text, &session);
  switch (parsed) {
    case PageResult::kParseError:
      delegate_->LoginTrace(" parse error");
      break;
    case PageResult::kValueError:
      delegate_->LoginTrace(" parse value error");
      break;
    case PageResult::kSignedIn:
      delegate_->LoginTrace(" login succeed");
      delegate_->LoginSucceeded(session);
      event_id_ += u"21";
      delegate_->ReportLoginEvent(source_id_, event_id_);
      break;
  }
  finished_ = true;
  // Only a sign-in is reported as one: requesters read 1 as success.
  Close(parsed == PageResult::kSignedIn ? 1 : 0);
}

void CLoginWnd::OnCloseClicked() {
  if (finished_) return;
  finished_ = true;
  ShowWindow(platform::kSwHide);
  event_id_ += u"22";
  delegate_->ReportLoginEvent(source_id_, event_id_);
  Close(0);
}

void CLoginWnd::ShowUnreachable(const char* text, bool retry) {
  if (page_ready_ || finished_) return;
  unreachable_ = true;
  if (gif_ != nullptr) gif_->SetVisible(false);
  if (show_time_ != nullptr) show_time_->SetText(text);
  if (refresh_ != nullptr) refresh_->SetVisible(retry);
}

void CLoginWnd::OnWkeLoadingFinish(uikit::CWkeWebkitUI*, const std::u16string& url,
                                   wkeLoadingResult result, const std::u16string&) {
  // The error page the view shows after a failure is no news.
  if (result == WKE_LOADING_FAILED && Utf16ToUtf8(url).find("error.html") == std::string::npos)
    ShowUnreachable(kLoginUnreachableText, true);
}

void CLoginWnd::OnRefreshClicked() {
  if (show_time_ != nullptr) show_time_->SetText("");
  if (refresh_ != nullptr) refresh_->SetVisible(false);
  if (unreachable_ && gif_ != nullptr) gif_->SetVisible(true);
  unreachable_ = false;
  waited_seconds_ = 0;
  seconds_left_ = kLoginCountdownSeconds;
  if (web_ != nullptr) web_->Navigate(Utf8ToUtf16(page_url_));
}

}  // namespace tovu::account

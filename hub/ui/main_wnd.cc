#include "hub/ui/main_wnd.h"

#include <chrono>
#include <cstring>

#include "common/ini_profile.h"
#include "common/text.h"
#include "hub/ui/account_callbacks.h"
#include "hub/core/catalogue.h"
#include "hub/ui/exit_mini_wnd.h"
#include "hub/ui/hub_tray.h"
#include "hub/core/exit_settings.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/core/launcher.h"
#include "hub/ui/page_kit_adapter.h"
#include "platform/file_version.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "plugin_support/account_records.h"
#include "taskkit/thread.h"
#include "uikit/clipboard.h"
#include "uikit/file_chooser.h"
#include "uikit/msg_wnd.h"
#include "uikit/uikit.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";
constexpr int kShowDelayMs = 40;
constexpr int kBridgeRefreshDelayMs = 5000;
constexpr int kLoginUpdateAgainMs = 3000;
// A page that never loads must not keep the account service away for good.
constexpr int kServicesAtTheLatestMs = 15000;
// How long the sign-in waits for the account service's window to appear.
constexpr int kAccountServiceLookMs = 100;
constexpr int kAccountServiceLooks = 150;
constexpr int kPicturePathChars = 260;

CMainWnd* g_main_wnd = nullptr;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- the window -------------------------------------------------------------------------

CMainWnd::CMainWnd(HubContext* context)
    : context_(context),
      folder_(context->install_folder),
      tj_func_(BindTallyx(folder_)),
      scrivo_(BindScrivo(folder_)),
      plexinfo_(BindPlexinfo(folder_)),
      launcher_(folder_, context->request.origin_code, this) {
  state_.request = context->request;
  starts_maximised_ = context->start_size.maximised;
  show_feedback_ = context->request.show_feedback;
  if (context->request.back_from_tray) {
    // The same hub as before it went to the tray: the page returns to where
    // it was, and nobody is asked to sign in again.
    reloading_page_ = true;
    if (context->request.request_code < 0 && !context->request.restore_view.empty()) {
      restore_pending_ = true;
      restore_view_ = context->request.restore_view;
      restore_scroll_ = context->request.restore_scroll;
    }
  }
  cloud_ = MakeCloudParts(this, this);
  bridge_ = std::make_unique<PageBridge>(folder_, &state_, this, &launcher_,
                                         cloud_.installer.get(), cloud_.document.get());
}

CMainWnd::~CMainWnd() {
  if (g_main_wnd == this) {
    g_main_wnd = nullptr;
    SetAccountSummaryWindow(0);
  }
}

CMainWnd* CMainWnd::Instance() { return g_main_wnd; }

PageBridge& CMainWnd::bridge() {
  if (version_read_.valid()) state_.client_version = version_read_.get();
  return *bridge_;
}

std::string CMainWnd::GetWindowClassName() const { return kMainWindowClass; }

std::string CMainWnd::IconPath() const {
  return platform::JoinPath(folder_, "webfront/img/logo.png");
}

void CMainWnd::InitWindow() {
  HUB_LOG(kTag) << "main_wnd init begin";
  dpi_.SetInitial(GetDpi());
  HUB_LOG(kTag) << "init cur dpi " << dpi_.current();
  g_main_wnd = this;
  // These carry pointers into this process; from another process they
  // would be made-up addresses.
  SetLocalOnlyMessages({WM_HUBMENUCOMMAND, WM_GETLOGININFO});
  SetAccountSummaryWindow(GetHWND());

  state_.recent.Load(folder_);
  state_.favourites.Load(folder_);

  BindBridgeFunctions();
  SetMinSize(kMinWidth, kMinHeight);
  // The frameless window's edges still resize it (the skin's sizebox).
  SetSizeBox(kSizeBoxLeft, kSizeBoxTop, kSizeBoxRight, kSizeBoxBottom);
  // The page first: the engine starts its web process while the rest of
  // the window is set up.
  web_ = FindControl<uikit::CWkeWebkitUI>("wkeTest");
  if (web_) {
    web_->SetWkeCallback(this);
    // Only the installation's own pages, through the local hook: anything
    // else goes to the user's browser and can never reach the bridge.
    web_->SetAllowedPrefixes({uikit::kLocalHookPrefix});
    web_->Navigate(PageUrl());
    if (dpi_.scale() > 1) {
      const DpiSizes sizes = SizesForDpi(dpi_.current());
      web_->SetZoom(static_cast<float>(sizes.scale));
      HUB_LOG(kTag) << "page zoom " << sizes.scale;
      SetMinSize(sizes.min_width, sizes.min_height);
    }
    web_->SetVisible(false);
  }
  // Beside the page's start: nothing before the page waits for it.
  version_read_ = std::async(std::launch::async, [] {
    const auto version = platform::ReadFileVersion(platform::ExecutablePath());
    return version ? Utf8ToUtf16(version->ToString()) : std::u16string();
  });

  if (plexinfo_.set_main_hwnd) plexinfo_.set_main_hwnd(GetHWND());
  if (scrivo_.InitScrivo) scrivo_.InitScrivo(GetHWND(), true, true);
  cloud_.document->Start();
  PostDelayed([this] { StartAfterPage(); }, kServicesAtTheLatestMs);

  // Drawn from the SVG logo at build time: no SVG library in the hub.
  if (!SetIconFromSkin("logo-256.png") && !SetIcon(IconPath()))
    HUB_LOG(kTag) << "window icon missing";
  if (!web_) {
    HUB_LOG(kTag) << "web view missing from the skin";
    return;
  }

  temp_folder_ = platform::JoinPath(platform::TempFolder(), "tovu") + "/";
  platform::MakeFolders(temp_folder_);

  // A hub started into the tray stays hidden until the user opens it.
  if (starts_maximised_ && context_->request.show_main_window) {
    ResizeClient(kMaximisedStartWidth, kMaximisedStartHeight);
    PostMsg(platform::kWmSysCommand, platform::kScMaximize, 0);
  }
  HUB_LOG(kTag) << "main_wnd init end";
}

void CMainWnd::Notify(uikit::TNotifyUI& msg) {
  if (msg.sType == "click" && msg.pSender && msg.pSender->GetName() == "cppCalljs")
    uikit::CMsgWnd::MsgBox(GetHWND(), "您确定要退出Tovu吗？");
}

void CMainWnd::OnWkeLoadingFinish(uikit::CWkeWebkitUI* control, const std::u16string& url,
                                  wkeLoadingResult result, const std::u16string& reason) {
  if (result != WKE_LOADING_SUCCEEDED) {
    HUB_LOG(kTag) << "page failed: " << Utf16ToUtf8(url) << " " << Utf16ToUtf8(reason);
    // No page to make room for.
    StartAfterPage();
    return;
  }
  if (url == u"about:blank") return;  // an empty page, not ours
  HUB_LOG(kTag) << "main_wnd wke begin show";
  PostDelayed([this] { OnPageReady(); }, kShowDelayMs);
  // A page loaded again after an update does not ask the user to sign in
  // a second time.
  if (reloading_page_) {
    reloading_page_ = false;
    return;
  }
  sign_in_at_start_ = true;
}

void CMainWnd::OnPageReady() {
  if (web_) web_->SetVisible(true);
  if (show_feedback_) CallPage("showfankui", {std::u16string()});
  show_feedback_ = false;  // a page built again shows where it was instead
  if (restore_pending_) {
    restore_pending_ = false;
    CallPage("restoreview", {restore_view_, restore_scroll_});
  }
  HUB_LOG(kTag) << "main_wnd wke show already";
  if (starts_maximised_) CallPage("winmax", {std::u16string()});
  page_shown_ = true;
  cloud_.document->OnPageShown();
  ReportSizeToPage();
  // The file managers' menus are written from icon/Mission.json; an update
  // of that file reaches them here, once the page no longer needs the CPU.
  PostDelayed([folder = folder_] { RefreshMenuBridges(folder); }, kBridgeRefreshDelayMs);
  // Through the loop, so that a window destroyed meanwhile runs nothing.
  RunAfterNextPaint([this] { PostDelayed([this] { StartAfterPage(); }, 0); });
  // Started into the tray: hidden from the start.
  if (!IsVisible()) ScheduleRelease();
}

void CMainWnd::ScheduleRelease() {
  const int seconds = ReadReleaseAfterSeconds(folder_);
  if (seconds <= 0) return;
  if (page_released_ && !context_->hand_over_to_tray) return;
  const int generation = ++release_generation_;
  PostDelayed(
      [this, generation] {
        if (generation != release_generation_ || IsVisible()) return;
        if (HandOverToTray()) return;
        ReleasePage();
        // Busy: the tray keeper gets another chance a grace period later.
        if (context_->hand_over_to_tray) ScheduleRelease();
      },
      seconds * 1000);
}

std::string CMainWnd::BusyWith() const {
  if (cloud_.installer && cloud_.installer->Busy()) return "a download or update";
  if (uikit::AnyWindowShown()) return "a window of its own";
  return {};
}

bool CMainWnd::HandOverToTray() {
  if (!context_->hand_over_to_tray || !tray_.IsCreated()) return false;
  if (const std::string busy = BusyWith(); !busy.empty()) {
    HUB_LOG(kTag) << "hidden, but busy with " << busy << ": the page stays";
    return false;
  }
  PageSpot spot;
  spot.view = page_released_ ? restore_view_ : state_.page_view;
  spot.scroll = page_released_ ? restore_scroll_ : state_.page_scroll;
  HUB_LOG(kTag) << "page released while hidden: the tray keeper takes over (view "
                << Utf16ToUtf8(spot.view) << ")";
  context_->hand_over_to_tray(spot);
  Close(0);
  return true;
}

void CMainWnd::ReleasePage() {
  if (!web_ || !web_->HasView()) return;
  // The page reports where it is; a new page would report its start.
  restore_view_ = state_.page_view;
  restore_scroll_ = state_.page_scroll;
  web_->ReleaseView();
  page_released_ = true;
  page_shown_ = false;
  HUB_LOG(kTag) << "page released while hidden (view " << Utf16ToUtf8(restore_view_) << ")";
}

void CMainWnd::RebuildPageIfReleased() {
  ++release_generation_;  // shown: a pending release is off
  if (!page_released_ || !web_) return;
  page_released_ = false;
  if (!web_->RebuildView()) {
    HUB_LOG(kTag) << "page not built again: no browser kit";
    return;
  }
  HUB_LOG(kTag) << "page built again";
  restore_pending_ = true;
  reloading_page_ = true;  // no second sign-in
  web_->SetVisible(false);
  web_->Navigate(PageUrl());
}

void CMainWnd::ShowMainWindow(int show_command) {
  RebuildPageIfReleased();
  ShowWindow(show_command);
}

void CMainWnd::StartAfterPage() {
  if (started_after_page_) {
    // The start's sign-in of a page that loaded after the fallback.
    if (sign_in_at_start_ && account_service_found_) SignInAtStart();
    return;
  }
  started_after_page_ = true;
  HUB_LOG(kTag) << (page_shown_ ? "page painted: starting the services"
                                : "page not shown: starting the services");
  // A tray host embeds the icon through the main loop for a while (about
  // 150 ms before a page that was still loading finished): after the page.
  CreateTrayIcon();
  if (context_->start_after_page) context_->start_after_page();
  if (tj_func_ && !context_->request.back_from_tray) tj_func_(u"app", u"", u"", 1);
  WaitForAccountService(kAccountServiceLooks);
}

// The account service answers only once its window exists; until then a
// request would be lost.
void CMainWnd::WaitForAccountService(int looks_left) {
  const char* service_class = context_->is_admin ? account::kAdminServiceClass
                                                 : account::kServiceClass;
  const bool found = platform::FindMsgWindow(std::string(service_class), std::nullopt) != 0;
  if (!found && looks_left > 0) {
    PostDelayed([this, looks_left] { WaitForAccountService(looks_left - 1); },
                kAccountServiceLookMs);
    return;
  }
  if (!found) HUB_LOG(kTag) << "account service window not found";
  account_service_found_ = true;
  RegisterLoginCallback();
  if (sign_in_at_start_) SignInAtStart();
}

void CMainWnd::SignInAtStart() {
  sign_in_at_start_ = false;
  HUB_LOG(kTag) << "sign-in at start";
  PostMsg(WM_LOGIN, 0, 0);
}

void CMainWnd::ReportSizeToPage() {
  int width = 0, height = 0;
  GetSize(&width, &height);
  const double scale = dpi_.scale();
  CallPage("winwh", {To96Dpi(width, scale), To96Dpi(height, scale)});
}

void CMainWnd::OnSizeChanged() {
  if (IsMinimized()) return;
  const bool maximised = IsMaximized();
  if (maximised != was_maximised_) {
    was_maximised_ = maximised;
    if (page_shown_) CallPage(maximised ? "winmax" : "winunmax", {std::u16string()});
  }
  if (page_shown_) ReportSizeToPage();
}

void CMainWnd::OnDpiChanged(int new_dpi) {
  const std::optional<DpiSizes> sizes = dpi_.Change(new_dpi, NowMs());
  if (!sizes) return;
  HUB_LOG(kTag) << "change scale " << sizes->scale;
  if (web_) web_->SetZoom(static_cast<float>(sizes->scale));
  SetMinSize(sizes->min_width, sizes->min_height);
}

void CMainWnd::OnMenuCommand(const std::string& name) {
  if (EqualsIgnoreAsciiCase(name, "menu_main")) {
    ShowMainWindow(platform::kSwShowNormal);
    BringToFront();
  } else if (name == "menu_exit") {
    Close(0);
  } else if (name == "menu_exit_setting") {
    // Only the settings change; the window stays as it is.
    CExitMiniWnd::Run(this, folder_);
  }
}

void CMainWnd::OnCloseRequest() {
  int width = 0, height = 0;
  GetSize(&width, &height);
  // Saved before asking, so that a cancelled close still remembers the size.
  if (!SaveStartSize(folder_, width, height, IsMaximized())) HUB_LOG(kTag) << "exit.ini not written";
  CloseSettings settings = ReadCloseSettings(folder_);
  // Closed before the page was painted: the icon comes now.
  CreateTrayIcon();
  // Hidden with no tray to show its icon, the window could not come back.
  const bool tray = tray_.IsCreated() && uikit::TrayHostAvailable();
  if (settings.remind && CExitMiniWnd::Run(this, folder_, &settings, tray) != 1) return;
  if (settings.quits) {
    Close(0);
  } else if (tray) {
    ShowWindow(platform::kSwHide);
    ScheduleRelease();
  } else {
    HUB_LOG(kTag) << "no tray on this desktop: minimised to the task bar";
    ShowWindow(platform::kSwMinimize);
  }
}

// ---- login state ---------------------------------------------------------------------------

void CMainWnd::RegisterLoginCallback() {
  if (plexinfo_.query_show_plugin_info) plexinfo_.query_show_plugin_info(&OnShowInfo);
}

void CMainWnd::OnLoginInfo(std::unique_ptr<char[]> record) {
  HUB_LOG(kTag) << "Login info changed!";
  if (record) {
    const LoginRecord login = ParseLoginRecord(record.get(), kLoginRecordSize);
    user_id_ = login.user_id;
    account_details_ = login.details;
  }
  if (!page_ready_for_login_) return;
  HUB_LOG(kTag) << "Not Login First";
  UpdateLoginInfo();
  ScheduleLoginUpdate("WM_GETLOGININFO updatelogininfo again");
}

void CMainWnd::ScheduleLoginUpdate(const char* log_line) {
  const std::string line = log_line;
  PostDelayed(
      [this, line] {
        if (state_.login_finished) return;
        HUB_LOG(kTag) << line;
        UpdateLoginInfo();
      },
      kLoginUpdateAgainMs);
}

void CMainWnd::UpdateLoginInfo() {
  const bool signed_in = QueryIsLogin().value_or(false);
  if (signed_in) {
    CallPage("inituserinfolay", {Utf8ToUtf16(account_details_.empty() ? "[]" : account_details_),
                                 Utf8ToUtf16(UserJson(user_id_))});
  } else {
    CallPage("inituserinfolay", {std::u16string(), Utf8ToUtf16(UserJson(""))});
  }
  state_.signed_in = signed_in;
  HUB_LOG(kTag) << "updatelogininfo end";
}

void CMainWnd::SignIn() {
  const std::u16string event_id = WindowEventId(OriginCode(), 500);
  ReportEvent(event_id);
  const std::optional<bool> signed_in = QueryIsLogin();
  if (signed_in && !*signed_in) QueryLogin(LoginPurpose::kMainWindow, Utf16ToUtf8(event_id));
}

void CMainWnd::SignOut() {
  ReportEvent(WindowEventId(OriginCode(), 505));
  if (plexinfo_.query_login_out)
    HUB_LOG(kTag) << (plexinfo_.query_login_out() ? "LoginOut Success" : "LoginOut Failed");
}

// ---- messages ------------------------------------------------------------------------------

uikit::LRESULT CMainWnd::HandleMessage(uikit::UINT msg, uikit::WPARAM wparam,
                                       uikit::LPARAM lparam, bool& handled) {
  const int code = static_cast<int>(wparam);
  handled = true;
  switch (msg) {
    case uikit::WM_SIZE:
      handled = false;
      OnSizeChanged();
      return 0;
    case uikit::WM_DPICHANGED:
      OnDpiChanged(static_cast<int>(wparam & 0xffff));
      return 0;
    case uikit::WM_DESTROY:
      tray_.Remove();
      handled = false;
      return 0;
    case platform::kWmSysCommand:
      // The page's title bar is the caption of this frameless window.
      if ((wparam & 0xFFF0) == platform::kScMove) {
        BeginMoveDrag();
        return 0;
      }
      handled = false;
      return 0;
    case WM_TRAYCALLBACK:
      if (lparam == uikit::WM_LBUTTONUP) {
        ShowMainWindow(platform::kSwShowNormal);
        BringToFront();
      } else if (lparam == uikit::WM_RBUTTONUP) {
        ShowHubTrayMenu(&tray_, *this);
      }
      return 0;
    case WM_HUBMENUCOMMAND:
      if (const auto* command = reinterpret_cast<const uikit::MenuCommand*>(wparam))
        OnMenuCommand(command->name);
      return 0;
    case WM_STARTDRAG:
      return 0;
    case WM_FAVORITEMOUDLE:
      if (lparam == 1) {
        state_.favourites.Add(code);
      } else {
        state_.favourites.Remove(code);
      }
      return 0;
    case WM_CLOSEREQUEST:
      OnCloseRequest();
      return 0;
    case platform::kWmTovuShowWindow:
      // A later instance shows the window: the page comes first.
      if (static_cast<int>(wparam) == platform::kSwHide) {
        ScheduleRelease();
      } else {
        RebuildPageIfReleased();
      }
      handled = false;
      return 0;
    case WM_DOWNLOADMOUDLE:
      HUB_LOG(kTag) << "WM_DOWNLOADMOUDLE " << code << " " << lparam;
      switch (lparam) {
        case kDownloadInstall: cloud_.installer->RequestInstall(code); break;
        case kDownloadCancel: cloud_.installer->CancelInstall(code); break;
        case kDownloadRecordRecent: state_.recent.Record(KeyOfCode(code)); break;
        default: break;
      }
      return 0;
    case WM_FAVORITETOPAGE:
      CallPageWithArray("chfavorite", ModuleIdObjects(state_.favourites.ForPage()));
      return 0;
    case WM_RECENTLYTOPAGE:
      CallPageWithArray("chrecently", ModuleIdObjects(state_.recent.ForPage()));
      return 0;
    case WM_GETLOGININFO:
      OnLoginInfo(std::unique_ptr<char[]>(reinterpret_cast<char*>(wparam)));
      return 0;
    case WM_NTYJSLOGININFO:
      HUB_LOG(kTag) << "Js Nty Get info";
      page_ready_for_login_ = true;
      ScheduleLoginUpdate("WM_NTYJSLOGININFO updatelogininfo again");
      return 0;
    case WM_LOGINOUT:
      SignOut();
      return 0;
    case WM_NAVLISTCHOSE:
      HUB_LOG(kTag) << "WM_NAVLISTCHOSE " << code;
      if (const std::u16string key = KeyOfCode(code); !key.empty()) {
        // A page still being built again shows the asked category instead.
        if (restore_pending_) {
          restore_view_ = key;
          restore_scroll_ = 0;
        }
        CallPage("navlistchose", {key});
      }
      return 0;
    case WM_UPDATEMOUDLE:
      cloud_.installer->RequestUpdate(code, lparam == 3);
      return 0;
    case WM_TEMPLATEAFTERLOGIN:
      cloud_.document->OpenTemplate(code);
      return 0;
    case WM_FORCEUPDATE:
      cloud_.installer->ForceUpdate(code);
      return 0;
    case WM_SHOWFANKUI:
      CallPage("showfankui", {std::u16string()});
      return 0;
    case WM_LOGIN:
      SignIn();
      return 0;
    case WM_SHOWMAINWND:
      ShowMainWindow(platform::kSwShow);
      HUB_LOG(kTag) << "Animation stop, and show mainwnd";
      return 0;
    case WM_CAPTUREDONE: {
      if (!scrivo_.GetScrivoPicPath || lparam != 1) return 0;
      char16_t buffer[kPicturePathChars] = {};
      scrivo_.GetScrivoPicPath(buffer);
      buffer[kPicturePathChars - 1] = 0;
      launcher_.CaptureDone(code, static_cast<int>(lparam), buffer);
      return 0;
    }
  }
  handled = false;
  return 0;
}

void CMainWnd::OnFinalMessage() {
  state_.recent.Save(folder_);
  state_.favourites.Save(folder_);
  if (scrivo_.CloseScrivo) scrivo_.CloseScrivo();
  HubContext* context = context_;
  delete this;
  if (context->quit) context->quit();
}

// ---- HubActions and CloudHost ---------------------------------------------------------------

void CMainWnd::PostToMainWnd(platform::UINT msg, platform::WPARAM wparam,
                             platform::LPARAM lparam) {
  PostMsg(msg, wparam, lparam);
}

void CMainWnd::PostDelayed(std::function<void()> task, int delay_ms) {
  taskkit::PostDelayedTaskToCurrentThread(
      taskkit::Bind(weak_.GetWeakPtr(), [task = std::move(task)](CMainWnd*) { task(); }),
      delay_ms);
}

bool CMainWnd::OpenProgram(const std::string& program, const std::string& parameters) {
  return platform::ShellOpen(program, parameters);
}

bool CMainWnd::OpenDocument(const std::string& target) { return platform::ShellOpen(target); }

void CMainWnd::ReportEvent(const std::u16string& event_id) {
  if (tj_func_) tj_func_(u"ads", u"tovu", event_id.c_str(), 1);
}

void CMainWnd::CreateTrayIcon() {
  if (tray_.IsCreated()) return;
  if (!CreateHubTrayIcon(&tray_, this, folder_))
    HUB_LOG(kTag) << "no tray icon";
}

bool CMainWnd::StartCapture(int mode) {
  // The hub stays as it is while the engine runs.
  return scrivo_.StartScrivo && scrivo_.StartScrivo(mode, false);
}

void CMainWnd::CallPage(const std::string& name, const std::vector<PageArg>& args) {
  if (!web_) return;
  // Download notices are the trace of an installation in the log.
  if (name == "chmdprogess" && args.size() == 1)
    if (const auto* text = std::get_if<std::u16string>(&args[0]))
      HUB_LOG(kTag) << "page chmdprogess " << Utf16ToUtf8(*text);
  // What the page was told of the user and the gallery (the user's id only:
  // the account details stay out of the log).
  if (name == "inituserinfolay" && args.size() == 2)
    if (const auto* user = std::get_if<std::u16string>(&args[1]))
      HUB_LOG(kTag) << "page inituserinfolay " << Utf16ToUtf8(*user);
  if ((name == "pptmodulelist" || name == "pptmoduleinfo") && args.size() == 1)
    if (const auto* json = std::get_if<std::u16string>(&args[0]))
      HUB_LOG(kTag) << "page " << name << " " << json->size() << " characters";
  std::vector<uikit::JsArg> js_args(args.begin(), args.end());
  web_->CallJsFunction(name, js_args);
}

void CMainWnd::CallPageWithArray(const std::string& name, const std::vector<PageObject>& array) {
  hub::CallPageWithArray(web_, name, array);
}

void CMainWnd::CallPageWithTexts(const std::string& name,
                                 const std::vector<std::u16string>& texts) {
  hub::CallPageWithTexts(web_, name, texts);
}

void CMainWnd::ChooseFiles(const FileChooserRequest& request, FileChooserDone done) {
  if (file_chooser_) {
    file_chooser_->ChooseFiles(request, std::move(done));
    return;
  }
  uikit::OpenFileOptions options;
  options.title = request.title;
  options.multiple = request.multiple;
  for (const FileChooserFilter& filter : request.filters)
    options.filters.push_back({filter.name, filter.patterns});
  uikit::ShowOpenFileDialog(GetHWND(), options, std::move(done));
}

bool CMainWnd::AskUser(const std::string& text) {
  return uikit::CMsgWnd::MsgBox(GetHWND(), text) == 1;
}

bool CMainWnd::CopyText(const std::u16string& text) {
  return uikit::SetClipboardText(Utf16ToUtf8(text));
}

std::optional<bool> CMainWnd::QueryIsLogin() {
  if (!plexinfo_.query_is_login) return std::nullopt;
  return plexinfo_.query_is_login();
}

void CMainWnd::SetSignedIn(bool signed_in) {
  state_.signed_in = signed_in;
  if (signed_in && cloud_.document) cloud_.document->RetryTemplateList();
}

bool CMainWnd::QueryLogin(LoginPurpose purpose, const std::string& text) {
  if (!plexinfo_.query_login) return false;
  plexinfo_.query_login(purpose == LoginPurpose::kTemplate ? &OnTemplateLoginDone : &OnLoginDone, text.c_str());
  return true;
}

std::u16string CMainWnd::PageUrl() const {
  return Utf8ToUtf16(std::string(uikit::kLocalHookPrefix) + "webfront/home.html");
}

void CMainWnd::OnWkeRefusedNavigation(uikit::CWkeWebkitUI*, const std::u16string& url) {
  const std::string address = Utf16ToUtf8(url);
  // Web and mail addresses go to the desktop's handler; anything else
  // (local files, other schemes) is only refused.
  auto starts = [&](std::string_view scheme) {
    return EqualsIgnoreAsciiCase(std::string_view(address).substr(0, scheme.size()), scheme);
  };
  const bool opens = starts("http://") || starts("https://") || starts("mailto:");
  HUB_LOG(kTag) << "page refused: " << address << (opens ? ", opened in the browser" : "");
  if (opens) OpenDocument(address);
}

void CMainWnd::OnSelfUpdateFinished(SelfUpdateAction action) {
  if (action == SelfUpdateAction::kReloadPage) {
    if (!web_) return;
    HUB_LOG(kTag) << "reload page";
    reloading_page_ = true;
    web_->Navigate(PageUrl());
    return;
  }
  if (uikit::CMsgWnd::MsgBox(GetHWND(), kRestartQuestion) != 1) return;
  if (!RestartAfterSelfUpdate()) {
    HUB_LOG(kTag) << "restart failed";
    return;
  }
  Close(0);
}

void CMainWnd::StartAfterInstallation(const std::vector<std::u16string>& waiting,
                                      bool succeeded) {
  launcher_.StartAfterInstallation(waiting, succeeded);
}

}  // namespace tovu::hub

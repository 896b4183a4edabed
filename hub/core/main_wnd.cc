#include "hub/core/main_wnd.h"

#include <chrono>
#include <cstring>

#include "common/ini_profile.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "taskkit/thread.h"
#include "uikit/clipboard.h"
#include "uikit/msg_wnd.h"
#include "uikit/uikit.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";
constexpr int kShowDelayMs = 40;
constexpr int kSignInDelayMs = 500;
constexpr int kLoginCallbackDelayMs = 800;
constexpr int kLoginUpdateAgainMs = 3000;
constexpr int kAppEventDelayMs = 50;
constexpr int kTrayIconId = 103;
constexpr int kPicturePathChars = 260;
constexpr int kLoginSucceeded = 1;

// The account summary as Plexinfo.dll passes it (by value).
struct TOVUShowInfo {
  int32_t zero;
  char user_id[20];
  char details[4096];
};
static_assert(sizeof(TOVUShowInfo) == kLoginRecordSize);

using TjFuncType = int (*)(const char16_t*, const char16_t*, const char16_t*, int);
using InitScrivoType = void (*)(platform::Hwnd, bool, bool);
using StartScrivoType = bool (*)(int, bool);
using GetScrivoPicPathType = int (*)(char16_t*);
using CloseScrivoType = void (*)();
using SetMainHwndType = void (*)(platform::Hwnd);
using ShowInfoCallback = void (*)(TOVUShowInfo);
using QueryShowPluginInfoType = void (*)(ShowInfoCallback);
using QueryIsLoginType = bool (*)();
using LoginCallback = void (*)(platform::Hwnd, int32_t, const char*);
using QueryLoginType = void (*)(LoginCallback, const char*);
using QueryLoginOutType = bool (*)();

CMainWnd* g_main_wnd = nullptr;
platform::Hwnd g_main_hwnd = 0;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- the kit adapter of the page bridge ----------------------------------------

const browserkit::NodeApi& Kit() { return *uikit::WkeKit(); }

std::u16string ArgText(jsExecState es, int index) {
  const char16_t* text = Kit().jsToTempStringW(es, Kit().jsArg(es, index));
  return text ? std::u16string(text) : std::u16string();
}

int ArgInt(jsExecState es, int index) { return Kit().jsToInt(es, Kit().jsArg(es, index)); }

std::vector<std::u16string> ArgTextList(jsExecState es, int index) {
  std::vector<std::u16string> out;
  const jsValue list = Kit().jsArg(es, index);
  const int length = Kit().jsGetLength(es, list);
  for (int i = 0; i < length; ++i) {
    const char16_t* text = Kit().jsToTempStringW(es, Kit().jsGetAt(es, list, i));
    out.emplace_back(text ? text : u"");
  }
  return out;
}

jsValue ObjectToJs(jsExecState es, const PageObject& object) {
  const jsValue value = Kit().jsEmptyObject(es);
  for (const auto& [name, text] : object)
    Kit().jsSet(es, value, name.c_str(), Kit().jsStringW(es, text.c_str()));
  return value;
}

jsValue ToJs(jsExecState es, const PageResult& result) {
  switch (result.kind) {
    case PageResult::Kind::kUndefined: return Kit().jsUndefined();
    case PageResult::Kind::kNumber: return Kit().jsInt(result.number);
    case PageResult::Kind::kString: return Kit().jsStringW(es, result.text.c_str());
    case PageResult::Kind::kObject: return ObjectToJs(es, result.object);
    case PageResult::Kind::kArray: {
      const jsValue array = Kit().jsEmptyArray(es);
      for (size_t i = 0; i < result.array.size(); ++i)
        Kit().jsSetAt(es, array, static_cast<int>(i), ObjectToJs(es, result.array[i]));
      return array;
    }
  }
  return Kit().jsUndefined();
}

// Bound once per process; they reach the live main window and answer
// undefined without one.
#define TOVU_BRIDGE(fn_name, body)                                  \
  jsValue fn_name(jsExecState es, void*) {                          \
    CMainWnd* w = CMainWnd::Instance();                             \
    if (!w) return Kit().jsUndefined();                             \
    PageBridge& b = w->bridge();                                    \
    body                                                            \
  }

TOVU_BRIDGE(JsCallCpp, { b.JsCallCpp(ArgText(es, 0)); ArgInt(es, 1); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsOnMouseDrag, { b.OnMouseDrag(); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChFavClick, { b.ChFavClick(ArgText(es, 0)); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChUnfavClick, { b.ChUnfavClick(ArgText(es, 0)); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChClick, { return ToJs(es, b.ChClick(ArgText(es, 0), ArgText(es, 1))); })
TOVU_BRIDGE(JsChUpdate, { return ToJs(es, b.ChUpdate(ArgInt(es, 0))); })
TOVU_BRIDGE(JsChFavorite, { return ToJs(es, b.ChFavorite(ArgInt(es, 0))); })
TOVU_BRIDGE(JsChRecently, { return ToJs(es, b.ChRecently()); })
TOVU_BRIDGE(JsInitShowMoudle, { return ToJs(es, b.InitShowMoudle()); })
TOVU_BRIDGE(JsClientVersion, { return ToJs(es, b.ClientVersion()); })
TOVU_BRIDGE(JsChUpclick, { return ToJs(es, b.ChUpclick(ArgText(es, 0), ArgText(es, 1))); })
TOVU_BRIDGE(JsChFankuiSubmit, {
  b.ChFankuiSubmit(ArgText(es, 0), ArgTextList(es, 1), ArgText(es, 2));
  return Kit().jsUndefined();
})
TOVU_BRIDGE(JsChUploadWidget, { b.ChUploadWidget(); return Kit().jsUndefined(); })
TOVU_BRIDGE(JsChUploadDel, { b.ChUploadDel(ArgText(es, 0)); return Kit().jsUndefined(); })
#undef TOVU_BRIDGE

void BindBridgeFunctions() {
  static bool bound = false;
  if (bound || !uikit::WkeKit()) return;
  bound = true;
  struct Row {
    const char* name;
    wkeJsNativeFunction fn;
    unsigned args;
  };
  static const Row kRows[] = {
      {"jsCallCpp", JsCallCpp, 2},          {"OnMouseDrag", JsOnMouseDrag, 0},
      {"chfavclick", JsChFavClick, 1},      {"chunfavclick", JsChUnfavClick, 1},
      {"chclick", JsChClick, 2},            {"chupdate", JsChUpdate, 1},
      {"chfavorite", JsChFavorite, 1},      {"chrecently", JsChRecently, 0},
      {"initshowmoudle", JsInitShowMoudle, 0}, {"clientversion", JsClientVersion, 0},
      {"chupclick", JsChUpclick, 2},        {"chfankuisubmit", JsChFankuiSubmit, 3},
      {"chuploadwidget", JsChUploadWidget, 0}, {"chuploaddel", JsChUploadDel, 1},
  };
  for (const Row& row : kRows) uikit::CWkeWebkitUI::BindFunction(row.name, row.fn, nullptr, row.args);
}

// ---- account service callbacks (any thread) -------------------------------------------

void OnShowInfo(TOVUShowInfo info) {
  auto* copy = new char[kLoginRecordSize];
  std::memcpy(copy, &info, kLoginRecordSize);
  if (!g_main_hwnd ||
      !platform::PostMsg(g_main_hwnd, WM_GETLOGININFO, reinterpret_cast<platform::WPARAM>(copy), 0))
    delete[] copy;
}

void OnLoginDone(platform::Hwnd, int32_t result, const char* text) {
  const std::string message = text ? text : "";
  taskkit::PostTask(kMainThreadId, [result, message] {
    HUB_LOG(kTag) << (result == kLoginSucceeded ? "Login Success " : "Login Failed ") << message;
    // The window may be gone by now.
    if (CMainWnd* w = CMainWnd::Instance())
      w->SetSignedIn(result == kLoginSucceeded);
  });
}

void OnTemplateLoginDone(platform::Hwnd, int32_t result, const char* text) {
  const std::string message = text ? text : "";
  taskkit::PostTask(kMainThreadId, [result, message] {
    CMainWnd* w = CMainWnd::Instance();
    if (result != kLoginSucceeded) {
      HUB_LOG(kTag) << "Login Failed By PPT";
      return;
    }
    HUB_LOG(kTag) << "Login Success By PPT";
    if (!w) return;
    w->SetSignedIn(true);
    if (std::optional<int> id = TemplateIdOfLoginText(message))
      w->PostToMainWnd(WM_TEMPLATEAFTERLOGIN, static_cast<platform::WPARAM>(*id), 0);
  });
}

}  // namespace

// ---- the window -------------------------------------------------------------------------

CMainWnd::CMainWnd(HubContext* context)
    : context_(context),
      folder_(context->install_folder),
      tallyx_(platform::JoinPath(folder_, "Tallyx.dll")),
      scrivo_(platform::JoinPath(folder_, "Scrivo.dll")),
      plexinfo_(platform::JoinPath(folder_, "Plexinfo.dll")),
      launcher_(folder_, context->request.origin_code, this) {
  state_.request = context->request;
  starts_maximised_ = context->start_size.maximised;
  show_feedback_ = context->request.show_feedback;
  tallyx_.Load();
  scrivo_.Load();
  plexinfo_.Load();
  cloud_ = MakeCloudParts(this, this);
  bridge_ = std::make_unique<PageBridge>(folder_, &state_, this, &launcher_,
                                         cloud_.installer.get(), cloud_.document.get());
}

CMainWnd::~CMainWnd() {
  if (g_main_wnd == this) {
    g_main_wnd = nullptr;
    g_main_hwnd = 0;
  }
}

CMainWnd* CMainWnd::Instance() { return g_main_wnd; }

std::string CMainWnd::GetWindowClassName() const { return kMainWindowClass; }

std::string CMainWnd::IconPath() const {
  return platform::JoinPath(folder_, "webfront/img/logo.png");
}

void CMainWnd::InitWindow() {
  HUB_LOG(kTag) << "main_wnd init begin";
  dpi_.SetInitial(GetDpi());
  HUB_LOG(kTag) << "init cur dpi " << dpi_.current();
  g_main_wnd = this;
  g_main_hwnd = GetHWND();

  state_.recent.Load(folder_);
  state_.favourites.Load(folder_);
  if (auto version = platform::ReadFileVersion(platform::ExecutablePath()))
    state_.client_version = Utf8ToUtf16(version->ToString());

  BindBridgeFunctions();
  if (auto set_hwnd = plexinfo_.GetFunctionAs<SetMainHwndType>("SetMainHwnd"))
    set_hwnd(GetHWND());
  if (auto init_scrivo = scrivo_.GetFunctionAs<InitScrivoType>("InitScrivo"))
    init_scrivo(GetHWND(), true, true);
  PostDelayed([this] { RegisterLoginCallback(); }, kLoginCallbackDelayMs);
  cloud_.document->Start();

  SetMinSize(kMinWidth, kMinHeight);
  web_ = FindControl<uikit::CWkeWebkitUI>("wkeTest");
  if (!web_) {
    HUB_LOG(kTag) << "web view missing from the skin";
    return;
  }
  web_->SetWkeCallback(this);
  web_->Navigate(PageUrl());
  if (dpi_.scale() > 1) {
    const DpiSizes sizes = SizesForDpi(dpi_.current());
    web_->SetZoom(static_cast<float>(sizes.scale));
    SetMinSize(sizes.min_width, sizes.min_height);
  }
  web_->SetVisible(false);

  temp_folder_ = platform::JoinPath(platform::TempFolder(), "tovu") + "/";
  platform::MakeFolders(temp_folder_);

  PostDelayed(
      [this] {
        if (auto tj = tallyx_.GetFunctionAs<TjFuncType>("TjFunc")) tj(u"app", u"", u"", 1);
      },
      kAppEventDelayMs);

  if (!tray_.Create(this, "velmora", IconPath(), kMainWindowTitle, WM_TRAYCALLBACK, "menu.xml",
                    WM_HUBMENUCOMMAND, kTrayIconId))
    HUB_LOG(kTag) << "no tray icon";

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
    return;
  }
  if (url == u"about:blank") return;  // the skin's home page, before ours
  HUB_LOG(kTag) << "main_wnd wke begin show";
  PostDelayed([this] { OnPageReady(); }, kShowDelayMs);
  // A page loaded again after an update does not ask the user to sign in
  // a second time.
  if (reloading_page_) {
    reloading_page_ = false;
    return;
  }
  PostDelayed([this] { PostMsg(WM_LOGIN, 0, 0); }, kSignInDelayMs);
}

void CMainWnd::OnPageReady() {
  if (web_) web_->SetVisible(true);
  if (show_feedback_) CallPage("showfankui", {std::u16string()});
  HUB_LOG(kTag) << "main_wnd wke show already";
  if (starts_maximised_) CallPage("winmax", {std::u16string()});
  page_shown_ = true;
  cloud_.document->OnPageShown();
  ReportSizeToPage();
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
    ShowWindow(platform::kSwShowNormal);
    BringToFront();
  } else if (name == "menu_exit") {
    Close(0);
  } else if (name == "menu_exit_setting") {
    // Stands in for the exit-or-minimise prompt of the auxiliary windows.
    const std::string exit_ini = platform::JoinPath(folder_, "exit.ini");
    const bool quits = GetProfileInt(u"MainPanel", u"ExitMainWndOrMini", 0, exit_ini) != 0;
    uikit::CMsgWnd::MsgBox(GetHWND(), quits ? "关闭主界面时：退出程序"
                                                : "关闭主界面时：最小化到系统托盘");
  }
}

void CMainWnd::OnCloseRequest() {
  const std::string exit_ini = platform::JoinPath(folder_, "exit.ini");
  int width = 0, height = 0;
  GetSize(&width, &height);
  WriteProfileString(u"StartSize", u"width", Utf8ToUtf16(std::to_string(width)), exit_ini);
  WriteProfileString(u"StartSize", u"height", Utf8ToUtf16(std::to_string(height)), exit_ini);
  WriteProfileString(u"StartSize", u"max", IsMaximized() ? u"1" : u"0", exit_ini);
  const bool quits = GetProfileInt(u"MainPanel", u"ExitMainWndOrMini", 0, exit_ini) != 0;
  const bool remind = GetProfileInt(u"MainPanel", u"RemindExitMiniWnd", 1, exit_ini) != 0;
  // Until the exit-or-minimise prompt exists, a message box asks.
  if (remind && uikit::CMsgWnd::MsgBox(GetHWND(), quits ? "确定要退出Tovu中心吗？"
                                                           : "Tovu中心将最小化到系统托盘继续运行。") != 1)
    return;
  if (quits) {
    Close(0);
  } else {
    ShowWindow(platform::kSwHide);
  }
}

// ---- login state ---------------------------------------------------------------------------

void CMainWnd::RegisterLoginCallback() {
  if (auto query = plexinfo_.GetFunctionAs<QueryShowPluginInfoType>("QueryShowPluginInfo"))
    query(&OnShowInfo);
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
  if (auto out = plexinfo_.GetFunctionAs<QueryLoginOutType>("QueryLoginOut"))
    HUB_LOG(kTag) << (out() ? "LoginOut Success" : "LoginOut Failed");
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
        ShowWindow(platform::kSwShowNormal);
        BringToFront();
      } else if (lparam == uikit::WM_RBUTTONUP) {
        tray_.menu()->Popup();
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
      if (const std::u16string key = KeyOfCode(code); !key.empty())
        CallPage("navlistchose", {key});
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
      ShowWindow(platform::kSwShow);
      HUB_LOG(kTag) << "Animation stop, and show mainwnd";
      return 0;
    case WM_CAPTUREDONE: {
      auto get_path = scrivo_.GetFunctionAs<GetScrivoPicPathType>("GetScrivoPicPath");
      if (!get_path || lparam != 1) return 0;
      char16_t buffer[kPicturePathChars] = {};
      get_path(buffer);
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
  if (auto close_scrivo = scrivo_.GetFunctionAs<CloseScrivoType>("CloseScrivo")) close_scrivo();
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
  if (auto tj = tallyx_.GetFunctionAs<TjFuncType>("TjFunc")) tj(u"ads", u"tovu", event_id.c_str(), 1);
}

bool CMainWnd::StartCapture(int mode) {
  auto start = scrivo_.GetFunctionAs<StartScrivoType>("StartScrivo");
  // The hub stays as it is while the engine runs.
  return start && start(mode, false);
}

void CMainWnd::CallPage(const std::string& name, const std::vector<PageArg>& args) {
  if (!web_) return;
  // Download notices are the trace of an installation in the log.
  if (name == "chmdprogess" && args.size() == 1)
    if (const auto* text = std::get_if<std::u16string>(&args[0]))
      HUB_LOG(kTag) << "page chmdprogess " << Utf16ToUtf8(*text);
  std::vector<uikit::JsArg> js_args(args.begin(), args.end());
  web_->CallJsFunction(name, js_args);
}

void CMainWnd::CallPageWithArray(const std::string& name, const std::vector<PageObject>& array) {
  if (!web_ || !web_->GetWebView() || !uikit::WkeKit()) return;
  jsExecState es = Kit().wkeGlobalExec(web_->GetWebView());
  jsValue value = ToJs(es, PageResult::Array(array));
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, name.c_str()), &value, 1);
}

bool CMainWnd::CopyText(const std::u16string& text) {
  return uikit::SetClipboardText(Utf16ToUtf8(text));
}

std::optional<bool> CMainWnd::QueryIsLogin() {
  auto query = plexinfo_.GetFunctionAs<QueryIsLoginType>("QueryIsLogin");
  if (!query) return std::nullopt;
  return query();
}

bool CMainWnd::QueryLogin(LoginPurpose purpose, const std::string& text) {
  auto login = plexinfo_.GetFunctionAs<QueryLoginType>("QueryLogin");
  if (!login) return false;
  login(purpose == LoginPurpose::kTemplate ? &OnTemplateLoginDone : &OnLoginDone, text.c_str());
  return true;
}

std::u16string CMainWnd::PageUrl() const {
  return Utf8ToUtf16("file://" + platform::JoinPath(folder_, "webfront/home.html"));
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

// ---- the interface the start-up hands over to ----------------------------------------------------

namespace {

class MainUi : public HubUi {
 public:
  bool LoadSkins() override {
    if (!uikit::InitUiKit()) return false;
    std::string skin;
    return uikit::LoadSkinResource("main.xml", &skin);
  }

  bool CreateMainWindow(HubContext* context) override {
    uikit::InitializeWkeKit();
    auto* window = new CMainWnd(context);
    const StartRequest& request = context->request;
    const int width = context->start_size.maximised ? 0 : context->start_size.width;
    const int height = context->start_size.maximised ? 0 : context->start_size.height;
    if (!window->Create(0, kMainWindowTitle, uikit::WS_POPUP | uikit::WS_CLIPCHILDREN, 0, -1, -1,
                        width, height)) {
      delete window;
      return false;
    }
    // Logged once other processes can reach the window.
    HUB_LOG(kTag) << "main window: origin=\"" << Utf16ToUtf8(request.origin_code)
                  << "\" mode=" << int{request.request_mode} << " code=" << request.request_code
                  << " show=" << request.show_main_window << " feedback=" << request.show_feedback
                  << " size="
                  << (context->start_size.maximised
                          ? std::string("maximised")
                          : std::to_string(context->start_size.width) + "x" +
                                std::to_string(context->start_size.height))
                  << " admin=" << context->is_admin << " test_channel=" << context->test_channel;
    window->CenterWindow();
    if (request.show_main_window) window->ShowWindow(platform::kSwShow);
    return true;
  }

  void Shutdown() override {
    // A hub ended without closing its window (quit from elsewhere).
    delete CMainWnd::Instance();
    uikit::ShutdownWkeKit();
  }
};

}  // namespace

HubUiFactory MainUiFactory() {
  return {[] { return std::unique_ptr<HubUi>(new MainUi()); }, [] { return false; }};
}

}  // namespace tovu::hub

// CMainWnd: the hub's main window. A frameless window (skin "main.xml")
// whose whole client area is the web view "wkeTest" showing
// "<installation folder>/webfront/home.html" through the local hook
// ("tovu://tovu.test/webfront/home.html") and nothing else: other addresses
// are refused, web and mail addresses opened in the user's browser, and
// only the hook's pages may call the bridge. The page draws its own title
// bar, and the window supplies the tray icon, DPI handling, the private
// messages of hub_messages.h and the page bridge (page_bridge.h).
//
// Life: created by MainUi (main_ui.cc) with the start-up's HubContext;
// initialised by the window base (InitWindow); shown by its creator, the web
// view made visible 40 ms after the page has loaded; on its final message
// the recent and favourite lists are saved, CloseScrivo runs and the hub
// quits; the object deletes itself then.
//
// Libraries loaded by name from the installation folder, bound once
// (library_bindings.h): Tallyx.dll for statistics, Scrivo.dll for capture,
// Plexinfo.dll for the account. A missing library or export switches its
// feature off and is logged once by name. The page-kit adapter
// (page_kit_adapter.h) and the account callbacks (account_callbacks.h)
// reach the window through Instance().
//
// Threads: thread 0 only. Callbacks of the libraries may come from other
// threads; they post to thread 0.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "hub/core/cloud_seam.h"
#include "hub/core/hub_actions.h"
#include "hub/core/hub_ui.h"
#include "hub/core/library_bindings.h"
#include "hub/core/main_wnd_rules.h"
#include "hub/core/page_bridge.h"
#include "hub/core/tool_start.h"
#include "taskkit/weak_ptr.h"
#include "uikit/tray.h"
#include "uikit/window_impl_base.h"
#include "uikit/wke_webkit_ui.h"

namespace tovu::hub {

class CMainWnd : public uikit::WindowImplBase,
                 public uikit::IWkeCallback,
                 public HubActions,
                 public CloudHost,
                 public SelfUpdateHost {
 public:
  // |context| outlives the window.
  explicit CMainWnd(HubContext* context);
  ~CMainWnd() override;

  // The live main window of this process, or null.
  static CMainWnd* Instance();

  // The page's calls; the program's own version is in the state by then.
  PageBridge& bridge();
  ToolLauncher& launcher() { return launcher_; }
  const BridgeState& state() const { return state_; }
  // A sign-in also asks for a template list that is still missing.
  void SetSignedIn(bool signed_in);
  uikit::CWkeWebkitUI* web() const { return web_; }
  const DpiTracker& dpi() const { return dpi_; }
  bool page_shown() const { return page_shown_; }
  bool page_released() const { return page_released_; }
  uikit::CTrayIcon& tray() { return tray_; }

  // HubActions
  void PostToMainWnd(platform::UINT msg, platform::WPARAM wparam,
                     platform::LPARAM lparam) override;
  void PostDelayed(std::function<void()> task, int delay_ms) override;
  bool OpenProgram(const std::string& program, const std::string& parameters) override;
  bool OpenDocument(const std::string& target) override;
  void ReportEvent(const std::u16string& event_id) override;
  bool StartCapture(int mode) override;
  void CallPage(const std::string& name, const std::vector<PageArg>& args) override;
  bool AskUser(const std::string& text) override;
  bool CopyText(const std::u16string& text) override;
  std::optional<bool> QueryIsLogin() override;
  bool QueryLogin(LoginPurpose purpose, const std::string& text) override;

  // CloudHost
  const std::string& InstallFolder() const override { return folder_; }
  const std::u16string& OriginCode() const override { return state_.request.origin_code; }
  bool TestChannel() const override { return context_->test_channel; }
  void StartAfterInstallation(const std::vector<std::u16string>& waiting,
                              bool succeeded) override;
  bool PageShown() const override { return page_shown_; }
  std::vector<std::u16string>& FeedbackImages() override { return state_.feedback_images; }
  void CallPageWithTexts(const std::string& name,
                         const std::vector<std::u16string>& texts) override;
  // The desktop's dialog owned by this window, or the chooser installed by
  // SetFileChooser.
  void ChooseFiles(const FileChooserRequest& request, FileChooserDone done) override;
  // Replaces the desktop's open-file dialog (null: back to it); |chooser|
  // outlives its installation.
  void SetFileChooser(FileChooser* chooser) { file_chooser_ = chooser; }

  // SelfUpdateHost: a finished update of the hub itself reloads the page or
  // asks to restart (on yes: "-t=restart" is started and the window closes).
  void OnSelfUpdateFinished(SelfUpdateAction action) override;

  // Calls a page function with one array of objects ("chfavorite",
  // "chrecently").
  void CallPageWithArray(const std::string& name, const std::vector<PageObject>& array);

 protected:
  std::string GetWindowClassName() const override;
  std::string GetSkinFile() override { return "main.xml"; }
  void InitWindow() override;
  void Notify(uikit::TNotifyUI& msg) override;
  uikit::LRESULT HandleMessage(uikit::UINT msg, uikit::WPARAM wparam, uikit::LPARAM lparam,
                               bool& handled) override;
  void OnFinalMessage() override;

  // IWkeCallback
  void OnWkeLoadingFinish(uikit::CWkeWebkitUI* control, const std::u16string& url,
                          wkeLoadingResult result, const std::u16string& reason) override;
  void OnWkeRefusedNavigation(uikit::CWkeWebkitUI* control, const std::u16string& url) override;

 private:
  void OnPageReady();
  // Once the page is shown and painted (at the latest kServicesAtTheLatestMs
  // after start): the deferred services, the start event, the login
  // callback and the start's sign-in.
  void StartAfterPage();
  void WaitForAccountService(int looks_left);
  void SignInAtStart();
  // Hidden in the tray: after exit.ini's grace period the hub hands over
  // to the tray keeper (hub/core/tray_keeper.h) when nothing is under way;
  // otherwise, or where there is no keeper (tests), the page's view (and
  // with it the engine's processes) goes, and shown again, a new view loads
  // the page and restores its view and scroll offset.
  void ScheduleRelease();
  void CreateTrayIcon();
  // What keeps the hub from handing over; empty when nothing does.
  std::string BusyWith() const;
  bool HandOverToTray();
  void ReleasePage();
  void RebuildPageIfReleased();
  void ShowMainWindow(int show_command);
  void ReportSizeToPage();
  void OnSizeChanged();
  void OnDpiChanged(int new_dpi);
  void OnMenuCommand(const std::string& name);
  void OnCloseRequest();
  void OnLoginInfo(std::unique_ptr<char[]> record);
  void UpdateLoginInfo();
  void ScheduleLoginUpdate(const char* log_line);
  void SignIn();
  void SignOut();
  void RegisterLoginCallback();
  std::string IconPath() const;
  std::u16string PageUrl() const;

  HubContext* context_;
  std::string folder_;
  BridgeState state_;
  // The program file's version, read beside the first page (the whole
  // program file is read for it); taken into state_ before any page call.
  std::future<std::u16string> version_read_;
  const stats::TjFuncPtr tj_func_;
  const ScrivoApi& scrivo_;
  const account::PlexinfoHubBinding& plexinfo_;
  ToolLauncher launcher_;
  CloudParts cloud_;
  std::unique_ptr<PageBridge> bridge_;
  uikit::CWkeWebkitUI* web_ = nullptr;
  uikit::CTrayIcon tray_;
  DpiTracker dpi_;
  bool starts_maximised_ = false;
  bool show_feedback_ = false;
  bool page_shown_ = false;
  bool was_maximised_ = false;
  bool page_ready_for_login_ = false;
  bool reloading_page_ = false;  // the page is loaded again after an update
  bool started_after_page_ = false;
  bool account_service_found_ = false;  // or given up on
  bool sign_in_at_start_ = false;       // the first page loaded; sign-in not yet asked
  bool page_released_ = false;
  int release_generation_ = 0;  // a show cancels a pending release
  bool restore_pending_ = false;
  std::u16string restore_view_;
  int restore_scroll_ = 0;
  std::string user_id_;
  std::string account_details_;
  std::string temp_folder_;
  FileChooser* file_chooser_ = nullptr;
  taskkit::WeakPtrFactory<CMainWnd> weak_{this};
};

// The interface the start-up hands over to: skins, the browser kit, the
// main window.
HubUiFactory MainUiFactory();

}  // namespace tovu::hub

#include "hub/core/first_instance.h"

#include <filesystem>

#include "common/deploy_settings.h"
#include "common/ini_profile.h"
#include "common/launch_code.h"
#include "platform/dynlib.h"
#include "platform/elevation.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/core/library_bindings.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "velmora";
constexpr size_t kChannelChars = 260;  // at most 259 characters
constexpr int kAccountWatchMs = 2000;

void CallPlexinfo(const std::string& folder, bool is_admin) {
  const account::PlexinfoHubBinding& plexinfo = BindPlexinfo(folder);
  if (plexinfo.set_cur_plugin_name) plexinfo.set_cur_plugin_name(u"cc", is_admin ? 1 : 0);
  if (plexinfo.set_main_hwnd) {
    HUB_LOG(kTag) << "Before Client start Setcode";
    plexinfo.set_main_hwnd(0);
  }
}

const char* AccountServiceName(bool is_admin) {
  return is_admin ? "Brisvane2.exe" : "Brisvane.exe";
}

// No check whether it runs already: the service keeps itself single.
void StartAccountService(const std::string& folder, bool is_admin) {
  const std::string program = platform::JoinPath(folder, AccountServiceName(is_admin));
  const std::string key = LoadDeploySettings(folder).launch_key;
  std::string error;
  if (!platform::ShellOpen(program, MakeLaunchCode(key, LaunchCodeNow()), "open", {}, &error))
    HUB_LOG(kTag) << "account service not started: " << error;
}

// Every kAccountWatchMs on the background thread: when no account service
// of this installation runs, it is started once more and that is logged; a
// second end is only logged (a service that keeps ending is not restarted
// without bound).
void WatchAccountService(std::string folder, bool is_admin, bool restarted) {
  if (!platform::FindProcessesIn(folder, AccountServiceName(is_admin)).empty()) {
    taskkit::PostDelayedTask(
        kMiscThreadId, [folder, is_admin, restarted] {
          WatchAccountService(folder, is_admin, restarted);
        },
        kAccountWatchMs);
    return;
  }
  if (restarted) {
    HUB_LOG(kTag) << "account service ended again; not restarted";
    return;
  }
  HUB_LOG(kTag) << "account service ended; started again";
  StartAccountService(folder, is_admin);
  taskkit::PostDelayedTask(
      kMiscThreadId, [folder, is_admin] { WatchAccountService(folder, is_admin, true); },
      kAccountWatchMs);
}

// The administrator-style service outlives the hub while tools run: the
// guard keeps it running for as long as any program of the suite runs and
// stops it after the last one. One guard is enough.
void StartGuard(const std::string& folder) {
  const std::string program = platform::JoinPath(folder, "Sentrel2.exe");
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(program, ignored)) return;
  if (!platform::FindProcessesIn(folder, "Sentrel2.exe").empty()) return;
  std::string error;
  if (!platform::StartProgram(program, "", folder, &error))
    HUB_LOG(kTag) << "guard not started: " << error;
}

// The suite's local web service, where the user's service manager does not
// start it on demand: the installer's launcher returns at once when the
// manager runs it, and the service ends by itself when its ports are taken
// (one already runs). It outlives the hub, for the next start.
void StartLocalWebService(const std::string& folder) {
  const std::string launcher = platform::JoinPath(folder, "tovu-service-start");
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(launcher, ignored)) return;
  std::string error;
  if (!platform::StartProgram(launcher, "", folder, &error))
    HUB_LOG(kTag) << "local web service not started: " << error;
}

}  // namespace

MiscThread::MiscThread() : FrameworkThread(kMiscThreadId, "Global TOVUChores Thread") {}

UiThread::UiThread(HubContext context, std::unique_ptr<HubUi> ui,
                   std::vector<std::string> early_log_lines)
    : FrameworkThread(kMainThreadId, "MainThread"),
      context_(std::move(context)),
      ui_(std::move(ui)),
      early_log_lines_(std::move(early_log_lines)) {
  context_.quit = [this] { Quit(); };
  context_.start_after_page = [this] { StartServicesAfterPage(); };
}

UiThread::~UiThread() { misc_.Stop(); }

bool UiThread::Run() { return RunOnCurrentThread(); }

void UiThread::Init() {
  StartHubLog(context_.install_folder, context_.request.back_from_tray);
  log_started_ = true;
  // Optional libraries that are missing are noted in the log, not printed.
  platform::SetLoadFailureSink([](const std::string& line) { HUB_LOG(kTag) << line; });
  for (const std::string& line : early_log_lines_) HUB_LOG(kTag) << line;
  misc_.Start();
  // Without a window the hub must not live on unseen: it would hold the
  // single-instance lock and swallow every later start.
  if (!ui_->LoadSkins()) {
    HUB_LOG(kTag) << "skin archive missing or no display; no window";
    Quit();
    return;
  }
  StartServices();
  if (!ui_->CreateMainWindow(&context_)) {
    HUB_LOG(kTag) << "main window not created";
    Quit();
  }
}

void UiThread::StartServices() {
  const std::string& folder = context_.install_folder;
  context_.is_admin = platform::RunsAsAdministrator();
  if (context_.is_admin) HUB_LOG(kTag) << "Before Client start is admin style";
  // Back from the tray, the first start's launcher already ran: a second
  // copy would only start, find the ports taken and end, while the page
  // loads.
  if (!context_.request.back_from_tray) StartLocalWebService(folder);
  CallPlexinfo(folder, context_.is_admin);
  HUB_LOG(kTag) << "Client Start------";

  HUB_LOG(kTag) << "get cur channel begin";
  const std::string main_ini = platform::JoinPath(folder, "main.ini");
  if (GetProfileString(u"inst", u"pos", u"", main_ini, kChannelChars) == u"tovutest") {
    context_.test_channel = true;
    HUB_LOG(kTag) << "get cur channel test";
  }

  const std::string exit_ini = platform::JoinPath(folder, "exit.ini");
  context_.start_size = DecideStartSize(GetProfileInt(u"StartSize", u"width", 0, exit_ini),
                                        GetProfileInt(u"StartSize", u"height", 0, exit_ini),
                                        GetProfileInt(u"StartSize", u"max", 0, exit_ini));
  HUB_LOG(kTag) << "Client start create wnd";
}

// The account service and the guard take the CPU the first page needs on
// a small machine; nothing the user asked for waits on them.
void UiThread::StartServicesAfterPage() {
  if (services_after_page_started_) return;
  services_after_page_started_ = true;
  const std::string& folder = context_.install_folder;
  // Back from the tray the service still runs; a new one would end it.
  if (!context_.request.back_from_tray ||
      platform::FindProcessesIn(folder, AccountServiceName(context_.is_admin)).empty()) {
    HUB_LOG(kTag) << "page shown: starting the account service";
    StartAccountService(folder, context_.is_admin);
  }
  taskkit::PostDelayedTask(
      kMiscThreadId,
      [folder, admin = context_.is_admin] { WatchAccountService(folder, admin, false); },
      kAccountWatchMs);
  if (context_.is_admin) StartGuard(folder);
}

void UiThread::Cleanup() {
  ui_->Shutdown();
  misc_.Stop();
  if (log_started_) {
    HUB_LOG(kTag) << "Client Close------";
    StopHubLog();
  }
}

}  // namespace tovu::hub

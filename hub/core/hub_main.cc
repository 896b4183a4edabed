#include "hub/core/hub_main.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/file_ops.h"
#include "common/text.h"
#include "hub/core/settings_file.h"
#include "hub/core/catalogue.h"
#include "hub/core/command_line.h"
#include "hub/core/first_instance.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/core/launcher.h"
#include "hub/core/tool_start.h"
#include "hub/core/tray_keeper.h"
#include "platform/msgwin/msgwin.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/pending_delete.h"
#include "platform/process.h"

namespace tovu::hub {
namespace {

constexpr int kDispatchOrigin = 102;
// A keeper answers a hand-over at once; a hub busy for longer is answered
// as a running hub.
constexpr int kHandoverAnswerMs = 500;
// The keeper ends within milliseconds of its answer.
constexpr int kHandoverLockWaitMs = 3000;
constexpr int kHandoverLockPollMs = 2;
// A 64-bit hub is never under WOW64; the Windows build asks the system
// when it is built as 32-bit.
constexpr bool kRunsUnderWow64 = false;

// The start of an installed tool outside the main window; only a start that
// happened is reported.
void StartAndReport(const std::string& folder, const std::string& program, int origin,
                    const Module& module, const std::u16string& files) {
  const std::u16string event_id = EventId({origin, module.package_code, module.stats_number});
  if (StartToolProgram(program, event_id, files)) ReportToolStart(folder, event_id);
}

// Tool start on behalf of the context-menu extension.
int RunDispatch(const CommandLineParams& params, const std::string& folder) {
  const std::u16string key = params.Get(u"o");
  if (key.empty()) return 0;
  const Module module = ModuleOrBareKey(key);
  OpenModule(
      folder, module,
      [&](const std::string& program) {
        StartAndReport(folder, program, kDispatchOrigin, module, params.Get(u"l"));
      },
      [&] { StartHub(HubOpenParameters(key, kDispatchOrigin)); });
  return 0;
}

int RunRegisterMenu(const std::string& folder) {
  const std::string install_path = InstallPathFromRegistry();
  // Without InstallPath there is no known folder to clean: a relative name
  // would reach into whatever the current folder is.
  if (!install_path.empty()) {
    const std::string leftover = platform::JoinPath(install_path, "menuvine");
    std::error_code error;
    if (std::filesystem::exists(leftover, error)) {
      RemoveOrSchedule(leftover, [](const std::string& path) {
        return platform::ScheduleDeleteAtRestart(path);
      });
    }
  }
  RegisterDll(platform::JoinPath(folder, kRunsUnderWow64 ? "Menuvine64.dll" : "Menuvine.dll"));
  StartHub({});
  return 0;
}

int RunCountdown(const std::string& command_line, const HubUiFactory& ui_factory) {
  StartHub(Utf16ToUtf8(CountdownCommandLine(Utf8ToUtf16(command_line))));
  if (platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle)) ||
      platform::FindMsgWindow(std::string(kCountdownWindowClass),
                           std::string(kCountdownWindowTitle)))
    return 0;
  if (ui_factory.run_countdown) ui_factory.run_countdown();
  return 0;
}

// Restarts this installation's hub (another installation's stays).
int RunRestart(const std::string& folder) {
  platform::TerminateProcessesIn(folder, Utf16ToUtf8(kHubProgram));
  // A killed hub may take a moment to let go of its instance lock; the new
  // hub must not find it still held and quit as a later instance.
  const int self = platform::CurrentProcessId();
  for (int waited = 0; waited < 3000; waited += 20) {
    bool others = false;
    for (int pid : platform::FindProcessesIn(folder, Utf16ToUtf8(kHubProgram)))
      others = others || (pid != self && platform::IsProcessRunning(pid));
    if (!others) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StartHub({});
  return 0;
}

// A later normal instance: bring the running main window up and hand it
// the request.
int RunLaterInstance(const CommandLineParams& params, const std::string& folder) {
  using platform::Hwnd;
  const Hwnd hwnd =
      platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
  if (hwnd != 0) {
    if (platform::IsIconic(hwnd)) {
      platform::ShowWindowAsync(hwnd, platform::kSwRestore);
    } else {
      platform::ShowWindowAsync(hwnd, platform::kSwShow);
      platform::SetForegroundWindow(hwnd);
    }
  }
  const std::u16string s = params.Get(u"s");
  const std::u16string d = params.Get(u"d");
  if (!s.empty()) {
    const int code = CodeOfKey(s);
    if (code != kUnknownCode) platform::PostMsg(hwnd, WM_NAVLISTCHOSE, code, 0);
  } else if (!d.empty()) {
    const OpenTarget target = ResolveOpenTarget(d);
    const int category_code = CodeOfKey(target.category);
    if (category_code != kUnknownCode)
      platform::PostMsg(hwnd, WM_NAVLISTCHOSE, category_code, 0);
    const Module module = ModuleOrBareKey(target.module);
    OpenModule(
        folder, module,
        [&](const std::string& program) {
          StartAndReport(folder, program, OriginNumber(params), module, {});
        },
        [&] {
          platform::PostMsg(hwnd, WM_DOWNLOADMOUDLE, static_cast<platform::WPARAM>(module.code),
                            kDownloadInstall);
        });
  }
  if (params.Get(u"sfk") == u"1") platform::PostMsg(hwnd, WM_SHOWFANKUI, 0, 0);
  return 0;
}

// This process goes on as |args| of its own program file; when that
// cannot be, the program starts as a new process instead.
void ContinueAs(const std::vector<std::string>& args) {
  const std::string self = platform::ExecutablePath();
  std::string error;
  if (platform::ReplaceProcess(self, args, &error)) return;
  if (!platform::StartProgramArgs(self, args, {}, &error))
    std::fprintf(stderr, "Velmora: %s\n", error.c_str());
}

// The hub waiting in the tray (tray_keeper.h): the instance lock, the tray
// icon and the main window's name, nothing else.
int RunTrayKeeper(const CommandLineParams& params, const std::string& folder,
                  const HubUiFactory& ui_factory) {
  constexpr char kTag[] = "velmora";
  platform::NamedMutex instance;
  // A hub started while this one changed places is the hub now.
  if (instance.TryAcquire(kInstanceMutexName) == platform::NamedMutex::Result::kAlreadyExists)
    return 0;
  StartHubLog(folder, /*keep_earlier_lines=*/true);
  HUB_LOG(kTag) << "tray keeper: the hub waits in the tray";
  KeeperRequests requests;
  const bool back = ui_factory.run_tray_keeper && ui_factory.run_tray_keeper(folder, &requests);
  if (requests.handed_over()) {
    // Left before the lock goes with this process: the later start reads
    // it once the lock is its own.
    const std::optional<std::string> runtime = platform::RuntimeFolder();
    if (!runtime || !WriteHandoverSpot(HandoverSpotFile(*runtime), PageSpotOf(params)))
      HUB_LOG(kTag) << "tray keeper: the page's spot could not be handed over";
    HUB_LOG(kTag) << "tray keeper: the later start is the hub now";
  } else {
    HUB_LOG(kTag) << (back ? "tray keeper: the hub comes back" : "tray keeper: the hub ends");
  }
  StopHubLog();
  // The lock goes with the exec; the returning hub takes it again.
  if (back) ContinueAs(requests.HubArguments(PageSpotOf(params)));
  return 0;
}

// A later start that wants the window, with the hub waiting in the tray as
// its keeper: the keeper ends and this process takes the instance lock. True
// when the lock is ours; false when the running hub is no keeper (or the
// lock did not come free), and this start stays a later instance.
bool TakeOverFromKeeper(platform::NamedMutex* instance) {
  const platform::Hwnd hwnd =
      platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
  platform::LRESULT answer = 0;
  if (hwnd == 0 ||
      !platform::SendMsgTimeout(hwnd, WM_KEEPERHANDOVER, 0, 0, kHandoverAnswerMs, &answer) ||
      answer != 1) {
    return false;
  }
  for (int waited = 0; waited < kHandoverLockWaitMs; waited += kHandoverLockPollMs) {
    if (instance->TryAcquire(kInstanceMutexName) == platform::NamedMutex::Result::kAcquired)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kHandoverLockPollMs));
  }
  return false;
}

int RunNormal(CommandLineParams params, const std::string& folder,
              const HubUiFactory& ui_factory, const std::vector<std::string>& args) {
  std::vector<std::string> early_log = {"begin split param"};
  platform::NamedMutex instance;
  std::string error;
  switch (instance.TryAcquire(kInstanceMutexName, &error)) {
    case platform::NamedMutex::Result::kAlreadyExists: {
      // Started to be seen: rather than wait for the keeper to run the hub
      // again, this process, already running, becomes the hub.
      if (!MakeStartRequest(params).show_main_window || !TakeOverFromKeeper(&instance))
        return RunLaterInstance(params, folder);
      PageSpot spot;
      if (const std::optional<std::string> runtime = platform::RuntimeFolder())
        spot = TakeHandoverSpot(HandoverSpotFile(*runtime)).value_or(PageSpot{});
      params = CommandLineParams(
          Utf8ToUtf16(platform::JoinCommandLine(TakeOverArguments(spot, args))));
      early_log.push_back("taken over from the tray keeper");
      break;
    }
    case platform::NamedMutex::Result::kError:
      // Better a second hub than none.
      early_log.push_back("instance lock unavailable: " + error);
      break;
    case platform::NamedMutex::Result::kAcquired:
      break;
  }
  platform::ProcessPendingDeletes();  // what an earlier run could not delete at once
  HubContext context;
  context.install_folder = folder;
  context.request = MakeStartRequest(params);
  // Back from the tray keeper: what ended meanwhile of the programs the hub
  // started before is collected (nothing here waits for them).
  if (context.request.back_from_tray) platform::ReapEndedChildren();
  std::optional<PageSpot> to_tray;
  if (ui_factory.run_tray_keeper) {
    context.hand_over_to_tray = [&to_tray](const PageSpot& spot) { to_tray = spot; };
  }
  // The lock stays held until the process ends (or changes into the keeper).
  {
    UiThread ui(std::move(context), ui_factory.make_ui(), std::move(early_log));
    ui.Run();
  }
  if (to_tray) ContinueAs(TrayKeeperArguments(*to_tray));
  return 0;
}

}  // namespace

int HubMain(int argc, char** argv, const HubUiFactory& ui_factory) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const std::string command_line = platform::JoinCommandLine(args);
  const CommandLineParams params(Utf8ToUtf16(command_line));
  const std::string folder = platform::InstallFolder();
  switch (DecideStartMode(params)) {
    case StartMode::kDispatch:
      return RunDispatch(params, folder);
    case StartMode::kRegisterMenu:
      return RunRegisterMenu(folder);
    case StartMode::kCountdown:
      return RunCountdown(command_line, ui_factory);
    case StartMode::kRestart:
      return RunRestart(folder);
    case StartMode::kNormal:
      return RunNormal(params, folder, ui_factory, args);
    case StartMode::kTrayKeeper:
      return RunTrayKeeper(params, folder, ui_factory);
  }
  return 0;
}

}  // namespace tovu::hub

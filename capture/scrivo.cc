// Scrivo.dll: the capture launcher's exports and its launch thread.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "capture/capture_rules.h"
#include "capture/scrivo_internal.h"
#include "common/deploy_settings.h"
#include "common/export.h"
#include "common/text.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "taskkit/thread.h"

namespace tovu::capture {
namespace {

constexpr size_t kPathChars = 260;
// Framework thread identifiers of this library's own (the kit is linked
// into the library, hidden): the host's UI thread once bound, and the
// thread that runs the engine.
constexpr int kLaunchThreadId = 1;

struct CScrivo {
  std::string engine_key;
  platform::Hwnd host = 0;
  bool options = false;
  std::atomic<bool> hide_host{false};
  // Runs one launch at a time; a launch holds copies of what it needs,
  // never this state.
  taskkit::FrameworkThread launch_thread{kLaunchThreadId, "Scrivo launches"};
  std::mutex mu;  // picture path: read by the host while a launch runs
  std::string picture_path;
  std::string picture_folder;
};

CScrivo* g_state = nullptr;
ScrOption* g_option = nullptr;
std::atomic<bool> g_running{false};
// Launches posted and not yet ended; CloseScrivo waits for them, since the
// engine's end is reported to the host's window.
std::atomic<int> g_launches{0};

// What one launch needs, copied when it is posted.
struct Launch {
  int mode = 0;
  bool hide_host = false;
  // The direct launch brings the host back whether it hid it or not.
  bool always_restore_host = false;
  std::string picture_path;
  platform::Hwnd host = 0;
  std::string engine_key;
};

std::string LibraryFolder() {
  return platform::ModuleFolder(reinterpret_cast<const void*>(&LibraryFolder));
}

// The launch steps shared by the direct and the window launch.
int RunEngine(const Launch& launch, bool* picture_exists) {
  if (launch.hide_host) platform::ShowWindowAsync(launch.host, platform::kSwMinimize);
  const std::string folder =
      ChooseEngineFolder(ParentFolder(platform::ExecutablePath()),
                         platform::FindMsgWindow(std::string(kHubWindowClass), std::nullopt),
                         launch.host);
  const std::string& picture_path = launch.picture_path;
  const std::string name = picture_path.substr(picture_path.find_last_of('/') + 1);
  const std::string argument =
      BuildEngineArgument(launch.mode, Utf8ToUtf16(name), launch.engine_key);
  int exit_code = 0;
  std::string error;
  std::optional<platform::Process> engine =
      argument.empty() ? std::nullopt
                       : platform::StartProgram(platform::JoinPath(folder, kEngineFileName),
                                                " " + argument, {}, &error);
  if (engine) {
    exit_code = engine->Wait(-1).value_or(0);
    *picture_exists = IsRegularFile(picture_path);
  } else {
    g_message("Scrivo: the capture engine in %s could not start: %s", folder.c_str(),
              error.c_str());
    *picture_exists = false;
  }
  return exit_code;
}

// On the launch thread. The end is sent from here, not from a reply on the
// UI thread: CloseScrivo waits for it pumping the UI loop, maybe from inside
// a task, where no further task of that thread would run.
void RunLaunch(const Launch& launch) {
  bool exists = false;
  const int code = RunEngine(launch, &exists);
  platform::SendMsg(launch.host, kWmCaptureDone, static_cast<platform::WPARAM>(code),
                    exists ? 1 : 0);
  g_running = false;
  if (launch.hide_host || launch.always_restore_host)
    platform::ShowWindowAsync(launch.host, platform::kSwShowNormal);
  --g_launches;
  g_main_context_wakeup(nullptr);
}

// Posts |launch| to the launch thread; false when it is not running.
bool PostLaunch(Launch launch) {
  ++g_launches;
  if (taskkit::PostTask(kLaunchThreadId, [launch = std::move(launch)] { RunLaunch(launch); }))
    return true;
  --g_launches;
  g_message("Scrivo: the launch thread is not running");
  return false;
}

// Waits for the posted launches. On the thread of the default main context
// (the host's UI thread) the context keeps running meanwhile, so the
// completion message a launch sends to a window of that thread is answered
// instead of waiting forever.
void WaitForLaunches() {
  const bool own_loop = g_main_context_acquire(g_main_context_default());
  while (g_launches > 0) {
    if (own_loop) {
      g_main_context_iteration(nullptr, TRUE);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (own_loop) g_main_context_release(g_main_context_default());
}

// Binds the calling thread as a framework thread of this library (its
// message windows and posted tasks need one); true when it is one.
bool EnsureUiThread() {
  if (taskkit::CurrentThreadId()) return true;
  if (!g_main_context_acquire(g_main_context_default())) return false;
  g_main_context_release(g_main_context_default());
  return taskkit::RegisterCurrentThread(0, "MainThread");
}

}  // namespace

void SetCaptureRunning(bool running) { g_running = running; }

bool IsEngineWindowOpen() {
  return platform::FindMsgWindow(std::string(kEngineWindowClass), std::nullopt) != 0;
}

std::string MakeNewPicturePath() {
  if (!g_state) return {};
  std::lock_guard<std::mutex> lock(g_state->mu);
  g_state->picture_path = platform::JoinPath(g_state->picture_folder, PictureNameNow());
  return g_state->picture_path;
}

void StartWindowLaunch(int mode, bool hide_host, const std::string& picture_path) {
  if (!g_state) return;
  if (!PostLaunch({mode, hide_host, false, picture_path, g_state->host, g_state->engine_key}))
    g_running = false;
}

}  // namespace tovu::capture

using namespace tovu::capture;

TOVU_C_EXPORT void InitScrivo(tovu::platform::Hwnd host, bool clear_folder, bool options) {
  if (g_state) return;
  auto* state = new CScrivo();
  state->engine_key = tovu::LoadDeploySettings(LibraryFolder()).capture_engine_key;
  state->host = host;
  state->options = options;
  state->picture_folder = PictureFolder();
  if (!state->launch_thread.Start()) g_message("Scrivo: the launch thread did not start");
  g_state = state;
  g_running = false;  // a launch of an earlier initialisation has no say here
  if (clear_folder) {
    std::string error;
    if (PreparePictureFolder(state->picture_folder, &error)) {
      CleanPictureFolder(state->picture_folder);
    } else {
      g_message("Scrivo: picture folder not cleaned: %s", error.c_str());
    }
  }
  if (options) {
    if (EnsureUiThread()) {
      g_option = ScrOption::Create(host, MakeNewPicturePath());
    } else {
      g_message("Scrivo: no UI thread; the options window is not available");
    }
  }
}

TOVU_C_EXPORT bool StartScrivo(int mode, bool hide_host) {
  CScrivo* state = g_state;
  if (!state) return false;
  if (g_running || IsEngineWindowOpen()) return false;
  state->hide_host = hide_host;
  // Modes outside the table never reach the engine, options window or not.
  if (mode != 0 && !IsCaptureMode(mode)) return false;
  if (g_option && state->options) {
    if (mode != 0) {
      g_running = true;
      g_option->Launch(mode, hide_host, MakeNewPicturePath());
    } else {
      g_running = true;
      MakeNewPicturePath();
      g_option->Show(hide_host);
    }
    return true;
  }
  if (state->options) return false;
  if (!IsCaptureMode(mode)) return false;
  g_running = true;
  if (PostLaunch({mode, hide_host, true, MakeNewPicturePath(), state->host, state->engine_key}))
    return true;
  g_running = false;
  return false;
}

TOVU_C_EXPORT int GetScrivoPicPath(char16_t* buffer) {
  CScrivo* state = g_state;
  if (!state || !buffer) return 0;
  std::u16string path;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    path = tovu::Utf8ToUtf16(state->picture_path);
  }
  const size_t n = std::min(path.size(), kPathChars - 1);
  path.copy(buffer, n);
  buffer[n] = 0;
  return 0;
}

TOVU_C_EXPORT void CloseScrivo() {
  CScrivo* state = g_state;
  if (!state) return;
  if (g_option) {
    g_option->Destroy();
    delete g_option;
    g_option = nullptr;
  }
  WaitForLaunches();
  state->launch_thread.Stop();
  g_state = nullptr;
  delete state;
}

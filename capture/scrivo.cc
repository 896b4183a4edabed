// Scrivo.dll: the capture launcher's exports and its launch threads.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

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

struct CScrivo {
  std::string engine_key;
  platform::Hwnd host = 0;
  bool options = false;
  std::atomic<bool> hide_host{false};
  std::thread worker;
  std::atomic<bool> worker_done{true};
  std::mutex mu;  // picture path and mode: read by the host while a launch runs
  std::string picture_path;
  std::string picture_folder;
  int mode = 0;
};

CScrivo* g_state = nullptr;
ScrOption* g_option = nullptr;
std::atomic<bool> g_running{false};
// Window launches still running; CloseScrivo waits for them, since they use
// the state it frees.
std::atomic<int> g_window_launches{0};

std::string LibraryFolder() {
  return platform::ModuleFolder(reinterpret_cast<const void*>(&LibraryFolder));
}

// The launch steps shared by the direct and the window launch.
int RunEngine(int mode, bool hide_host, const std::string& picture_path, bool* picture_exists) {
  CScrivo* state = g_state;
  if (hide_host) platform::ShowWindowAsync(state->host, platform::kSwMinimize);
  const std::string folder =
      ChooseEngineFolder(ParentFolder(platform::ExecutablePath()),
                         platform::FindMsgWindow(std::string(kHubWindowClass), std::nullopt),
                         state->host);
  const std::string name = picture_path.substr(picture_path.find_last_of('/') + 1);
  const std::string argument = BuildEngineArgument(mode, Utf8ToUtf16(name), state->engine_key);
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

void Finish(int exit_code, bool picture_exists) {
  platform::SendMsg(g_state->host, kWmCaptureDone, static_cast<platform::WPARAM>(exit_code),
                    picture_exists ? 1 : 0);
  g_running = false;
}

void DirectLaunch(int mode, bool hide_host, std::string picture_path) {
  bool exists = false;
  const int code = RunEngine(mode, hide_host, picture_path, &exists);
  {
    std::lock_guard<std::mutex> lock(g_state->mu);
    g_state->mode = code;
  }
  Finish(code, exists);
  platform::ShowWindowAsync(g_state->host, platform::kSwShowNormal);
  g_state->worker_done = true;
  g_main_context_wakeup(nullptr);
}

// Waits for the worker thread. On the thread of the default main context
// (the host's UI thread) the context keeps running meanwhile, so the
// completion message the worker sends to a window of that thread is
// answered instead of waiting forever.
void JoinWorker(CScrivo* state) {
  if (!state->worker.joinable()) return;
  if (g_main_context_acquire(g_main_context_default())) {
    while (!state->worker_done) g_main_context_iteration(nullptr, TRUE);
    g_main_context_release(g_main_context_default());
  }
  state->worker.join();
}

void WaitForWindowLaunches() {
  const bool own_loop = g_main_context_acquire(g_main_context_default());
  while (g_window_launches > 0) {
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
  ++g_window_launches;
  std::thread([mode, hide_host, picture_path] {
    bool exists = false;
    const int code = RunEngine(mode, hide_host, picture_path, &exists);
    {
      std::lock_guard<std::mutex> lock(g_state->mu);
      g_state->mode = code;
    }
    Finish(code, exists);
    if (hide_host) platform::ShowWindowAsync(g_state->host, platform::kSwShowNormal);
    --g_window_launches;
    g_main_context_wakeup(nullptr);
  }).detach();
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
  JoinWorker(state);
  g_running = true;
  const std::string path = MakeNewPicturePath();
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->mode = mode;
  }
  state->worker_done = false;
  state->worker = std::thread(DirectLaunch, mode, hide_host, path);
  return true;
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
  JoinWorker(state);
  WaitForWindowLaunches();
  g_state = nullptr;
  delete state;
}

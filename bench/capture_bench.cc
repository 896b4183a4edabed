// Capture engine figures on the current X display, against a baseline in
// the same run:
//   - full-screen capture to a PNG file: the engine (mode 182) against
//     ImageMagick's "import -window root" on the same screen;
//   - start-to-overlay latency: from starting the engine in rectangle mode
//     to its overlay holding the keyboard (what the user waits for after
//     the hot key or a tile), then Esc.
// Usage: capture_bench <Scrivo.exe> <pattern window program> [runs]
// The engine refuses to run on the built-in key, so the bench runs a copy of
// it in a scratch folder with a deploy.ini holding a key made for this run.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "capture/capture_rules.h"
#include "common/deploy_settings.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/process.h"

using namespace tovu;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double RunTimed(const std::string& program, const std::string& args) {
  const auto start = Clock::now();
  auto p = platform::StartProgram(program, args);
  if (!p) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(1);
  }
  p->Wait(-1);
  return Ms(Clock::now() - start);
}

// 15 letters from the system's random source, the capture key's form.
std::string RandomCaptureKey() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
  std::string key;
  for (int i = 0; i < 15; ++i) key += kLetters[pick(device)];
  return key;
}

// A copy of |engine| in a fresh scratch folder beside a deploy.ini with
// |key|; the copy's path, or empty.
std::string PrepareEngine(const std::string& engine, const std::string& key,
                          std::string* scratch) {
  std::string pattern = platform::JoinPath(platform::TempFolder(), "capture-bench-XXXXXX");
  if (!mkdtemp(pattern.data())) return {};
  *scratch = pattern;
  const std::string copy = platform::JoinPath(pattern, "Scrivo.exe");
  std::error_code ec;
  std::filesystem::copy_file(engine, copy, ec);
  if (ec) return {};
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all, ec);
  DeploySettings settings;
  settings.capture_engine_key = key;
  return WriteDeploySettings(pattern, settings) ? copy : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string key = RandomCaptureKey();
  std::string scratch;
  const std::string engine = PrepareEngine(argv[1], key, &scratch);
  if (engine.empty()) {
    std::fprintf(stderr, "cannot prepare a copy of %s with its own key\n", argv[1]);
    return 4;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  // Something on the screen besides the root's background.
  auto window = platform::StartProgram(argv[2], "pattern 100 100 900 700");
  XSync(d, False);

  const std::string folder = capture::PictureFolder();
  std::vector<double> ours, theirs, overlay;
  for (int i = 0; i < runs; ++i) {
    const std::u16string name = Utf8ToUtf16("bench" + std::to_string(i) + ".png");
    ours.push_back(RunTimed(engine, capture::BuildEngineArgument(capture::kModeFull, name, key)));
    theirs.push_back(RunTimed("import", "-window root " +
                                            platform::JoinPath(folder, "import" + std::to_string(i) + ".png")));
  }
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto p = platform::StartProgram(
        engine, capture::BuildEngineArgument(capture::kModeRect, u"overlay.png", key));
    for (;;) {
      const int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync,
                                  CurrentTime);
      if (r == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
      XSync(d, False);
      if (r == AlreadyGrabbed) break;
    }
    overlay.push_back(Ms(Clock::now() - start));
    const KeyCode esc = XKeysymToKeycode(d, XK_Escape);
    XTestFakeKeyEvent(d, esc, True, CurrentTime);
    XTestFakeKeyEvent(d, esc, False, CurrentTime);
    XSync(d, False);
    p->Wait(-1);
  }
  const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  std::printf("screen %dx%d, %d runs (medians)\n", w, h, runs);
  std::printf("full screen to PNG: engine %.1f ms, import -window root %.1f ms, ratio %.2fx (goal <= 1.0x)\n",
              Median(ours), Median(theirs), Median(ours) / Median(theirs));
  std::printf("start to overlay ready (rectangle mode): %.1f ms\n", Median(overlay));
  if (window) window->Kill();
  XCloseDisplay(d);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return 0;
}

// Capture engine figures on the current X display, against a baseline in
// the same run:
//   - full-screen capture to a PNG file: the engine (mode 182) against
//     ImageMagick's "import -window root" on the same screen;
//   - start-to-overlay latency: from starting the engine in rectangle mode
//     to its overlay holding the keyboard (what the user waits for after
//     the hot key or a tile), then Esc.
// Usage: capture_bench <Scrivo.exe> <pattern window program> [runs]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string engine = argv[1];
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
    ours.push_back(RunTimed(engine, capture::BuildEngineArgument(capture::kModeFull, name,
                                                                 kDefaultCaptureEngineKey)));
    theirs.push_back(RunTimed("import", "-window root " +
                                            platform::JoinPath(folder, "import" + std::to_string(i) + ".png")));
  }
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto p = platform::StartProgram(
        engine, capture::BuildEngineArgument(capture::kModeRect, u"overlay.png",
                                             kDefaultCaptureEngineKey));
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
  return 0;
}

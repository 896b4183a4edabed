// The capture engine under an X server (Xvfb), driven with XTest: every
// selection mode over a window with a known pattern, compared pixel by
// pixel with the picture the engine writes.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "capture/capture_rules.h"
#include "capture/image.h"
#include "capture/testing/pattern.h"
#include "common/deploy_settings.h"
#include "gtest/gtest.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/hermetic.h"

// After gtest: Xlib defines macros that collide with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovu::capture {
namespace {

namespace fs = std::filesystem;

// The engine refuses to run on the built-in key: tests run a copy with a
// deploy.ini of their own.
constexpr char kTestKey[] = "EngineTestKeyAB";

// On first use, copies the engine into a scratch folder next to a deploy.ini holding kTestKey. The
// path is kept for the rest of the process.
const std::string& Engine() {
  static const std::string* path = [] {
    const std::string folder = tovu::testing::MakeScratchDir("engine");
    auto* p = new std::string(platform::JoinPath(folder, "Scrivo.exe"));
    tovu::testing::CopyExecutable(ENGINE_PATH, *p);
    DeploySettings settings;
    settings.capture_engine_key = kTestKey;
    WriteDeploySettings(folder, settings);
    return p;
  }();
  return *path;
}
using testing::ContentPixel;
using testing::PatternPixel;

// kPattern is where the pattern window sits on the root, and kScroll is where the
// scrolling-content window sits.
constexpr Rect kPattern{200, 150, 320, 240};
constexpr Rect kScroll{700, 200, 200, 150};

// Reads a PNG into ARGB. A missing file gives an empty image, so the size assertions fail instead
// of the test crashing. Without an alpha channel, every pixel is opaque.
Image LoadPng(const std::string& path) {
  Image image;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pb) return image;
  image.width = gdk_pixbuf_get_width(pb);
  image.height = gdk_pixbuf_get_height(pb);
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* data = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Rows are located through the rowstride, which may exceed width * channels.
      const guchar* p = data + y * stride + x * n;
      image.pixels.push_back((n == 4 ? uint32_t{p[3]} : 0xFFu) << 24 | p[0] << 16 | p[1] << 8 |
                             p[2]);
    }
  g_object_unref(pb);
  return image;
}

class EngineTest : public ::testing::Test {
 protected:
  // Starts both helper windows, each given its kind and rectangle as arguments, then waits until
  // the screen shows their first pixels. Without a display the suite does nothing, and SetUp skips
  // every test.
  static void SetUpTestSuite() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    for (const auto& [kind, r] : {std::pair{"pattern", kPattern}, std::pair{"scroll", kScroll}}) {
      windows_.push_back(*platform::StartProgram(
          PATTERN_WINDOW_PATH, std::string(kind) + " " + std::to_string(r.x) + " " +
                                   std::to_string(r.y) + " " + std::to_string(r.width) + " " +
                                   std::to_string(r.height)));
    }
    // Drawn once the screen shows both windows' first pixels.
    tovu::testing::WaitFor([] {
      return RootPixel(kPattern.x + 5, kPattern.y + 7) == PatternPixel(5, 7) &&
             RootPixel(kScroll.x + 5, kScroll.y + 7) == ContentPixel(5, 7);
    });
  }
  static void TearDownTestSuite() {
    for (auto& w : windows_) {
      // Kills each helper and waits for it, so no window outlives the suite.
      w.Kill();
      w.Wait(-1);
    }
    windows_.clear();
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }
  void SetUp() override {
    if (!display_) GTEST_SKIP() << "no X display";
    // Each test gets its own file name, so a file left by one test cannot satisfy another.
    name_ = "TOVU_test" + std::to_string(++counter_) + ".png";
    path_ = platform::JoinPath(PictureFolder(), name_);
  }

  static uint32_t RootPixel(int x, int y) {
    XImage* img = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    // Masks off the top byte so the value compares with the 0xRRGGBB pattern pixels.
    const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
  }

  // Starts the engine; with |wait_for_grab| returns once it holds the
  // keyboard (its overlay takes input from then on).
  platform::Process Start(int mode, bool wait_for_grab = true) {
    std::optional<platform::Process> engine = platform::StartProgram(
        Engine(), BuildEngineArgument(mode, Utf8ToUtf16Name(name_), kTestKey));
    EXPECT_TRUE(engine);
    if (wait_for_grab) {
      EXPECT_TRUE(tovu::testing::WaitFor([&] {
        // The test tries the grab itself. AlreadyGrabbed means another client, the engine, holds
        // the keyboard. A successful grab is released at once.
        const int r = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                    GrabModeAsync, CurrentTime);
        if (r == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
        return r == AlreadyGrabbed;
      }));
    }
    return std::move(*engine);
  }
  static std::u16string Utf8ToUtf16Name(const std::string& name) {
    // Widens each byte on its own, which converts only ASCII names correctly; the names used here
    // are ASCII.
    return std::u16string(name.begin(), name.end());
  }

  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
  }
  void Button(bool down) {
    XTestFakeButtonEvent(display_, 1, down, CurrentTime);
    XSync(display_, False);
  }
  // Presses at the first point, moves through the others, and releases at the last.
  void Drag(std::initializer_list<Point> points) {
    auto it = points.begin();
    MoveTo(it->x, it->y);
    Button(true);
    for (++it; it != points.end(); ++it) MoveTo(it->x, it->y);
    Button(false);
  }
  void Key(KeySym key) {
    const KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }
  // Returns the exit code, or -1 if the engine has not exited within 60 seconds.
  int Finish(platform::Process& engine) { return engine.Wait(60000).value_or(-1); }

  // Every opaque pixel of |image| shows the pattern at (left, top) + (x, y).
  static int PatternMismatches(const Image& image, int left, int top) {
    int bad = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if ((image.at(x, y) >> 24) != 0 && (image.at(x, y) & 0xFFFFFF) != PatternPixel(left + x, top + y))
          ++bad;
    return bad;
  }

  // Shared by every test in the suite.
  static inline Display* display_ = nullptr;
  static inline std::vector<platform::Process> windows_;
  static inline int counter_ = 0;
  std::string name_;
  std::string path_;
};

TEST_F(EngineTest, RectangleGivesTheSelectedPixels) {
  platform::Process engine = Start(kModeRect);
  // Dragging from (10, 15) to (110, 75) through a midpoint must give 100 × 60 pixels starting at
  // pattern pixel (10, 15).
  Drag({{kPattern.x + 10, kPattern.y + 15}, {kPattern.x + 60, kPattern.y + 40},
        {kPattern.x + 110, kPattern.y + 75}});
  Key(XK_Return);
  EXPECT_EQ(Finish(engine), kModeRect);
  const Image image = LoadPng(path_);
  ASSERT_EQ(image.width, 100);
  ASSERT_EQ(image.height, 60);
  EXPECT_EQ(PatternMismatches(image, 10, 15), 0);
  EXPECT_EQ(image.at(0, 0) >> 24, 0xFFu);
}

// The engine's overlay is mapped on the screen.
bool OverlayShown(Display* d) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  bool shown = false;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return false;
  for (unsigned int i = 0; i < count && !shown; ++i) {
    char* name = nullptr;
    XWindowAttributes attrs;
    if (XFetchName(d, children[i], &name) && name) {
      // Recognises the overlay by the name the engine gives its window.
      shown = std::string(name) == "ScrivoOverlay" &&
              XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable;
      XFree(name);
    }
  }
  if (children) XFree(children);
  return shown;
}

// The variable is set before Start so the engine inherits it. Start returns once the engine holds
// the keyboard, which RunCapture takes before the pause, so the overlay is not yet shown and the
// drag must wait in the engine's queue.
TEST_F(EngineTest, InputMadeBeforeTheOverlayIsUpIsTheEnginesOwn) {
  // A busy machine: the overlay comes long after the engine started.
  setenv("TOVU_CAPTURE_OVERLAY_DELAY_MS", "3000", 1);
  platform::Process engine = Start(kModeRect);
  unsetenv("TOVU_CAPTURE_OVERLAY_DELAY_MS");
  EXPECT_FALSE(OverlayShown(display_)) << "the input is taken before the overlay is shown";
  Drag({{kPattern.x + 10, kPattern.y + 15}, {kPattern.x + 110, kPattern.y + 75}});
  Key(XK_Return);
  EXPECT_EQ(Finish(engine), kModeRect);
  const Image image = LoadPng(path_);
  ASSERT_EQ(image.width, 100);
  ASSERT_EQ(image.height, 60);
  EXPECT_EQ(PatternMismatches(image, 10, 15), 0);
}

TEST_F(EngineTest, HandleResizesThenDoubleClickConfirms) {
  platform::Process engine = Start(kModeRect);
  // First 40 × 40 from (10, 10). The second drag begins on the bottom-right corner, within
  // kHandle, so it resizes to (80, 70), giving 70 × 60.
  Drag({{kPattern.x + 10, kPattern.y + 10}, {kPattern.x + 50, kPattern.y + 50}});
  // The bottom right handle drags the corner further.
  Drag({{kPattern.x + 50, kPattern.y + 50}, {kPattern.x + 80, kPattern.y + 70}});
  // Two quick clicks inside the selection make a double click, which confirms it.
  MoveTo(kPattern.x + 30, kPattern.y + 30);
  Button(true);
  Button(false);
  Button(true);
  Button(false);
  EXPECT_EQ(Finish(engine), kModeRect);
  const Image image = LoadPng(path_);
  EXPECT_EQ(image.width, 70);
  EXPECT_EQ(image.height, 60);
  EXPECT_EQ(PatternMismatches(image, 10, 10), 0);
}

TEST_F(EngineTest, KeyboardAloneSelectsMovesAndConfirms) {
  // The pointer starts at (30, 40). Ctrl+Right five times and Ctrl+Down three times move it by 50
  // and 30. Two plain Right presses then move the finished selection to a left edge of 32.
  MoveTo(kPattern.x + 30, kPattern.y + 40);
  platform::Process engine = Start(kModeRect);
  auto key_with_control = [&](KeySym key, int times) {
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    XTestFakeKeyEvent(display_, control, True, CurrentTime);
    for (int i = 0; i < times; ++i) Key(key);
    XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XSync(display_, False);
  };
  Key(XK_space);                    // press at the pointer
  key_with_control(XK_Right, 5);    // the pointer 50 to the right
  key_with_control(XK_Down, 3);     // and 30 down
  Key(XK_space);                    // release
  Key(XK_Right);                    // the selection one to the right
  Key(XK_Right);
  Key(XK_Return);
  EXPECT_EQ(Finish(engine), kModeRect);
  const Image image = LoadPng(path_);
  ASSERT_EQ(image.width, 50);
  ASSERT_EQ(image.height, 30);
  EXPECT_EQ(PatternMismatches(image, 32, 40), 0);
}

TEST_F(EngineTest, SwitchedToEllipseExitsWithItsCode) {
  platform::Process engine = Start(kModeRect);
  // Key 3 switches the rectangle mode to the ellipse before the drag. The exit code reports the
  // switched mode.
  Key(XK_3);
  Drag({{kPattern.x + 20, kPattern.y + 20}, {kPattern.x + 140, kPattern.y + 100}});
  Key(XK_Return);
  EXPECT_EQ(Finish(engine), kModeEllipse);
  const Image image = LoadPng(path_);
  ASSERT_EQ(image.width, 120);
  ASSERT_EQ(image.height, 80);
  EXPECT_EQ(image.at(0, 0), 0u) << "outside the ellipse is transparent";
  EXPECT_EQ(image.at(119, 79), 0u);
  // The ellipse's centre, (60, 40) in the picture, shows pattern pixel (80, 60), since the crop
  // starts at (20, 20).
  EXPECT_EQ(image.at(60, 40), 0xFF000000u | PatternPixel(80, 60));
  EXPECT_EQ(image.at(1, 40) >> 24, 0xFFu);
  EXPECT_EQ(PatternMismatches(image, 20, 20), 0);
}

TEST_F(EngineTest, FreeFormKeepsTheInsideOfTheLasso) {
  platform::Process engine = Start(kModeFree);
  // A triangle with corners at (20, 20), (120, 20) and (20, 100). Its picture is 101 × 81, one
  // more than the spans, so both end points are included.
  Drag({{kPattern.x + 20, kPattern.y + 20}, {kPattern.x + 120, kPattern.y + 20},
        {kPattern.x + 20, kPattern.y + 100}});
  Key(XK_Return);
  EXPECT_EQ(Finish(engine), kModeFree);
  const Image image = LoadPng(path_);
  ASSERT_EQ(image.width, 101);
  ASSERT_EQ(image.height, 81);
  EXPECT_EQ(image.at(10, 10), 0xFF000000u | PatternPixel(30, 30));
  // The long side runs from (100, 0) to (0, 80) in picture coordinates. At x = 90 it is at y = 8,
  // so (90, 70) lies outside.
  EXPECT_EQ(image.at(90, 70), 0u) << "beyond the lasso's long side";
  EXPECT_EQ(PatternMismatches(image, 20, 20), 0);
}

TEST_F(EngineTest, WindowModeTakesTheWindowUnderThePointer) {
  platform::Process engine = Start(kModeWindow);
  // A single click in window mode takes the window under the pointer; the picture must match the
  // pattern window's size exactly.
  MoveTo(kPattern.x + 100, kPattern.y + 100);
  Button(true);
  Button(false);
  EXPECT_EQ(Finish(engine), kModeWindow);
  const Image image = LoadPng(path_);
  ASSERT_EQ(image.width, kPattern.width);
  ASSERT_EQ(image.height, kPattern.height);
  EXPECT_EQ(PatternMismatches(image, 0, 0), 0);
}

TEST_F(EngineTest, FullScreenEqualsARootGrab) {
  Window root = DefaultRootWindow(display_);
  XWindowAttributes a;
  XGetWindowAttributes(display_, root, &a);
  // The test grabs the root itself before starting the engine. It does not wait for the engine's
  // grab, since full-screen mode takes none.
  XImage* grab = XGetImage(display_, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  platform::Process engine = Start(kModeFull, false);
  EXPECT_EQ(Finish(engine), kModeFull);
  const Image image = LoadPng(path_);
  ASSERT_EQ(image.width, a.width);
  ASSERT_EQ(image.height, a.height);
  int bad = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      bad += (image.at(x, y) & 0xFFFFFF) != (XGetPixel(grab, x, y) & 0xFFFFFF);
  XDestroyImage(grab);
  EXPECT_EQ(bad, 0);
}

TEST_F(EngineTest, EscapeLeavesNoFile) {
  platform::Process engine = Start(kModeEllipse);
  Drag({{kPattern.x + 20, kPattern.y + 20}, {kPattern.x + 140, kPattern.y + 100}});
  // Escape after a drag exits with the current mode's code and writes no file.
  Key(XK_Escape);
  EXPECT_EQ(Finish(engine), kModeEllipse);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(EngineTest, RefusedArgumentsExitWithZero) {
  // Copies of the engine whose deploy.ini is missing or holds a key of the
  // wrong length: they fall back to the built-in key and must refuse it.
  const std::string no_file = tovu::testing::MakeScratchDir("no-deploy") + "/Scrivo.exe";
  tovu::testing::CopyExecutable(ENGINE_PATH, no_file);
  const std::string short_key = tovu::testing::MakeScratchDir("short-key") + "/Scrivo.exe";
  tovu::testing::CopyExecutable(ENGINE_PATH, short_key);
  ASSERT_TRUE(tovu::testing::WriteFile(platform::JoinPath(ParentFolder(short_key), "deploy.ini"),
                                       "[keys]\ncapture_engine=Short\n"));
  const std::string built_in =
      BuildEngineArgument(179, u"TOVU_x.png", std::string(kDefaultCaptureEngineKey));
  struct Case {
    const char* label;
    std::string engine, argument;
  } cases[] = {
      {"not encrypted", Engine(), "179;TOVU_x.png"},
      {"other key", Engine(), BuildEngineArgument(179, u"TOVU_x.png", "SomeOtherKeyXYZ")},
      {"built-in key", Engine(), built_in},
      {"name with a folder", Engine(), BuildEngineArgument(179, u"../TOVU_x.png", kTestKey)},
      {"no deploy.ini, built-in key", no_file, built_in},
      {"key of the wrong length, built-in key", short_key, built_in},
  };
  for (const Case& c : cases) {
    std::optional<platform::Process> engine = platform::StartProgram(c.engine, c.argument);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->Wait(60000), 0) << c.label;
  }
  EXPECT_FALSE(fs::exists(platform::JoinPath(PictureFolder(), "TOVU_x.png")));
  EXPECT_FALSE(fs::exists(platform::JoinPath(platform::TempFolder(), "TOVU_x.png")));
}

TEST_F(EngineTest, LongCaptureStitchesTheWholeContent) {
  platform::Process engine = Start(kModeLong);
  // Selects the whole scrolling window. Its content is taken as three window heights tall,
  // allowing up to 3 rows of difference in height and up to 3 mismatched rows.
  Drag({{kScroll.x, kScroll.y}, {kScroll.x + kScroll.width, kScroll.y + kScroll.height}});
  Key(XK_Return);
  EXPECT_EQ(Finish(engine), kModeLong);
  const Image image = LoadPng(path_);
  ASSERT_EQ(image.width, kScroll.width);
  const int content = 3 * kScroll.height;
  EXPECT_LE(std::abs(image.height - content), 3);
  int bad_rows = 0;
  for (int y = 0; y < std::min(image.height, content); ++y) {
    for (int x = 0; x < image.width; ++x) {
      if ((image.at(x, y) & 0xFFFFFF) != ContentPixel(x, y)) {
        ++bad_rows;
        break;
      }
    }
  }
  EXPECT_LE(bad_rows, 3);
}

}  // namespace
}  // namespace tovu::capture

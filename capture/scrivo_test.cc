// Scrivo.dll loaded by name as the hub loads it, with a stand-in engine
// ("Scrivo.exe" beside this test, see testing/fake_engine.cc) and a host
// message window that records what the library sends it.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture_rules.h"
#include "common/file_io.h"
#include "common/text.h"
#include "gtest/gtest.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "taskkit/thread.h"
#include "tests/support/hermetic.h"

// After gtest: Xlib defines macros that collide with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovu::capture {
namespace {

namespace fs = std::filesystem;
using platform::Hwnd;

// Tests load the library by path with dlopen, resolve its four exports, and drive them the way a
// hosting program would. A Host message window on its own thread records what the library sends
// it: the capture-done message with the mode and a picture flag, and the show-window requests. The
// engine the library starts appends its arguments to fake-engine.log in the temp folder and waits
// for fake-engine.go, so tests read the log and write the go file to decide when and how it exits.
// The option tests also need a GTK display: they pump the main loop of the test thread, find
// widgets by name, and press Ctrl+Shift+A through XTest.
struct Api {
  void (*InitScrivo)(Hwnd, bool, bool);
  bool (*StartScrivo)(int, bool);
  int (*GetScrivoPicPath)(char16_t*);
  void (*CloseScrivo)();
};

// Resolved once through a function-local static. When dlopen fails, every pointer stays null, and
// ScrivoTest::SetUp reports that through the InitScrivo check and dlerror.
const Api& Library() {
  static Api api = [] {
    void* lib = dlopen(SCRIVO_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
    Api a{};
    if (!lib) return a;
    a.InitScrivo = reinterpret_cast<decltype(a.InitScrivo)>(dlsym(lib, "InitScrivo"));
    a.StartScrivo = reinterpret_cast<decltype(a.StartScrivo)>(dlsym(lib, "StartScrivo"));
    a.GetScrivoPicPath = reinterpret_cast<decltype(a.GetScrivoPicPath)>(dlsym(lib, "GetScrivoPicPath"));
    a.CloseScrivo = reinterpret_cast<decltype(a.CloseScrivo)>(dlsym(lib, "CloseScrivo"));
    return a;
  }();
  return api;
}

// Keeps the main loop of this (UI) thread running while waiting.
bool PumpUntil(const std::function<bool()>& done) {
  // Each poll first drains every pending GLib event, so the options window's handlers and tasks
  // run on this thread, which is the UI thread here; the result is whatever WaitFor returns.
  return tovu::testing::WaitFor([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

struct Received {
  platform::UINT msg;
  platform::WPARAM wparam;
  platform::LPARAM lparam;
};

// A message window on a thread of its own, recording what reaches it.
class Host {
 public:
  // The window is created by a task on the host thread so that thread owns it. The lambda's
  // reference captures stay valid because get() blocks until the window exists.
  Host(int thread_id, const std::string& class_name) : thread_(thread_id, "host") {
    thread_.Start();
    std::promise<Hwnd> made;
    taskkit::PostTask(thread_id, [&] {
      made.set_value(platform::CreateMessageWindow(
          class_name, "host", [this](Hwnd, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
            std::lock_guard<std::mutex> lock(mu_);
            received_.push_back({msg, w, l});
            return platform::LRESULT{0};
          }));
    });
    hwnd_ = made.get_future().get();
    id_ = thread_id;
  }
  // The window is destroyed on its owning thread, and the thread is stopped only after that task
  // has finished.
  ~Host() {
    std::promise<void> gone;
    taskkit::PostTask(id_, [&] {
      platform::DestroyWindow(hwnd_);
      gone.set_value();
    });
    gone.get_future().wait();
    thread_.Stop();
  }
  Hwnd hwnd() const { return hwnd_; }
  // Locked because the window procedure appends from the host thread while the test reads from its
  // own.
  std::vector<Received> Messages(platform::UINT msg) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Received> out;
    for (const Received& r : received_)
      if (r.msg == msg) out.push_back(r);
    return out;
  }

 private:
  taskkit::FrameworkThread thread_;
  int id_ = 0;
  Hwnd hwnd_ = 0;
  std::mutex mu_;
  std::vector<Received> received_;
};

class ScrivoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails with the dlopen or dlsym error text when the library or the export is missing.
    ASSERT_NE(Library().InitScrivo, nullptr) << dlerror();
    // Without the go file the engine waits after logging, and an empty log means no engine has
    // started yet.
    fs::remove(Tmp("fake-engine.go"));
    fs::remove(Tmp("fake-engine.log"));
  }
  void TearDown() override {
    // An empty go file lets any engine still waiting exit with its mode as the code, after writing
    // its picture, so CloseScrivo does not meet a running capture.
    Go("");
    Library().CloseScrivo();
  }
  static std::string Tmp(const std::string& name) {
    return platform::JoinPath(platform::TempFolder(), name);
  }
  // The engine reads this once: the word "nofile" skips the picture, and a word starting with a
  // digit becomes the exit code.
  static void Go(const std::string& control) { tovu::testing::WriteFile(Tmp("fake-engine.go"), control); }
  // One line per engine start: "<mode>;<name>", or "refused" when its argument did not decode.
  static std::vector<std::string> EngineLog() {
    return tovu::testing::SplitLines(tovu::testing::ReadFile(Tmp("fake-engine.log")));
  }
  // The 260-unit buffer starts zeroed, so the UTF-16 text the export writes stays terminated.
  static std::string PicPath() {
    char16_t buffer[260] = {};
    EXPECT_EQ(Library().GetScrivoPicPath(buffer), 0);
    return Utf16ToUtf8(buffer);
  }
};

// Before InitScrivo no export acts: the path export still returns 0 but writes nothing,
// StartScrivo refuses, and CloseScrivo returns without effect.
TEST_F(ScrivoTest, NothingBeforeInit) {
  char16_t buffer[260];
  // Filled with '#' so any write by the export would show in the first unit.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(Library().GetScrivoPicPath(buffer), 0);
  EXPECT_EQ(buffer[0], u'#') << "the buffer stays untouched";
  EXPECT_FALSE(Library().StartScrivo(179, false));
  Library().CloseScrivo();
}

TEST_F(ScrivoTest, DirectLaunchReportsTheEnginesExitCodeAndPicture) {
  Host host(41, kHubWindowClass);  // the hub itself: its engine lives beside it
  const std::string folder = PictureFolder();
  // A file and a sub-folder are planted so InitScrivo's clearing of the folder can be checked.
  ASSERT_TRUE(PreparePictureFolder(folder));
  ASSERT_TRUE(tovu::testing::WriteFile(folder + "/old.png", "x"));
  fs::create_directories(folder + "/keep");

  Library().InitScrivo(host.hwnd(), true, false);
  EXPECT_FALSE(fs::exists(folder + "/old.png")) << "files in the folder are cleared";
  EXPECT_TRUE(fs::exists(folder + "/keep")) << "sub-folders stay";
  // Mode 0 is refused when no options window was created, and 177 and 184 lie outside the accepted
  // modes.
  for (int mode : {0, 177, 184}) EXPECT_FALSE(Library().StartScrivo(mode, false)) << mode;

  // The second argument true asks for the host to be hidden during the capture, which the
  // show-window messages check below.
  ASSERT_TRUE(Library().StartScrivo(179, true));
  ASSERT_TRUE(tovu::testing::WaitFor([] { return !EngineLog().empty(); }));
  // The engine has logged its start and is now waiting on the go file, so a capture is known to be
  // running.
  EXPECT_FALSE(Library().StartScrivo(182, false)) << "one capture at a time";
  const std::string path = PicPath();
  // The name is the path with the folder and its separator cut off: folder "/t/p" and path
  // "/t/p/a.png" give "a.png".
  EXPECT_EQ(EngineLog(), std::vector<std::string>{"179;" + path.substr(folder.size() + 1)});
  EXPECT_EQ(ParentFolder(path), folder);
  EXPECT_TRUE(IsSafePictureName(path.substr(folder.size() + 1)));

  // The exit code 181 differs from the requested 179; the done message must carry the engine's
  // code, and lparam 1 because the picture exists.
  Go("181");  // the user switched to window capture in the engine
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return !host.Messages(kWmCaptureDone).empty(); }));
  const Received done = host.Messages(kWmCaptureDone)[0];
  EXPECT_EQ(done.wparam, 181u);
  EXPECT_EQ(done.lparam, 1);
  EXPECT_TRUE(IsRegularFile(path));
  // Hidden while the engine ran, shown again after.
  ASSERT_TRUE(tovu::testing::WaitFor(
      [&] { return host.Messages(platform::kWmTovuShowWindow).size() == 2; }));
  // The first request minimizes the host and the second restores it.
  EXPECT_EQ(host.Messages(platform::kWmTovuShowWindow)[0].wparam,
            static_cast<platform::WPARAM>(platform::kSwMinimize));
  EXPECT_EQ(host.Messages(platform::kWmTovuShowWindow)[1].wparam,
            static_cast<platform::WPARAM>(platform::kSwShowNormal));

  // A second capture without a picture; the flag was cleared. (Names count
  // seconds, so the first picture goes first.)
  fs::remove(path);
  // Removing the go file makes the next engine wait again.
  fs::remove(Tmp("fake-engine.go"));
  // Retried because the running flag may be cleared a little after the done message reaches the
  // host.
  ASSERT_TRUE(tovu::testing::WaitFor([] { return Library().StartScrivo(180, false); }));
  // No picture and no number: the exit code is the mode 180 and lparam is 0.
  Go("nofile");
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return host.Messages(kWmCaptureDone).size() == 2; }));
  EXPECT_EQ(host.Messages(kWmCaptureDone)[1].wparam, 180u);
  EXPECT_EQ(host.Messages(kWmCaptureDone)[1].lparam, 0);
}

// A host of another window class looks for the engine one folder up; no engine starts, yet the
// done message still arrives with wparam 0 and lparam 0 and the host is shown again.
TEST_F(ScrivoTest, EngineThatCannotStartStillCompletes) {
  // A tool program's host: the engine is looked for one folder up, where
  // there is none.
  Host host(42, "SomeToolWnd");
  Library().InitScrivo(host.hwnd(), false, false);
  ASSERT_TRUE(Library().StartScrivo(182, false));
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return !host.Messages(kWmCaptureDone).empty(); }));
  EXPECT_EQ(host.Messages(kWmCaptureDone)[0].wparam, 0u);
  EXPECT_EQ(host.Messages(kWmCaptureDone)[0].lparam, 0);
  ASSERT_TRUE(tovu::testing::WaitFor(
      [&] { return !host.Messages(platform::kWmTovuShowWindow).empty(); }));
  EXPECT_TRUE(EngineLog().empty());
}

// Matches top-level windows by the options window's title; with several matches the last one wins.
// Only the list is freed, not the windows.
GtkWindow* OptionWindow() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && std::string(title) == "Tovu截图设置") found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// Depth-first search by widget name that stops at the first match.
GtkWidget* FindNamed(GtkWidget* widget, const std::string& name) {
  if (name == gtk_widget_get_name(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = FindNamed(GTK_WIDGET(l->data), name);
  g_list_free(children);
  return found;
}

bool OptionShown() {
  GtkWindow* w = OptionWindow();
  return w && gtk_widget_get_visible(GTK_WIDGET(w));
}

class ScrivoOptionTest : public ScrivoTest {
 protected:
  // The base SetUp still checks the library; without a display the test body is skipped.
  void SetUp() override {
    ScrivoTest::SetUp();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  void TearDown() override {
    ScrivoTest::TearDown();
    // The options window is destroyed through this thread's loop, so it is pumped until the window
    // is gone before the next test creates another.
    PumpUntil([] { return OptionWindow() == nullptr; });
  }
  // Presses Control, Shift and A in that order and releases them in reverse; XSync makes the
  // server process the events before returning.
  void PressCtrlShiftA(Display* d) {
    const KeyCode keys[] = {XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Shift_L),
                            XKeysymToKeycode(d, XK_a)};
    for (KeyCode k : keys) XTestFakeKeyEvent(d, k, True, CurrentTime);
    for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(d, keys[i], False, CurrentTime);
    XSync(d, False);
  }
};

TEST_F(ScrivoOptionTest, ModeZeroShowsTheWindowAndStartLaunchesTheChosenMode) {
  Host host(43, kHubWindowClass);
  // The third argument true creates the options window, hidden, together with its hot key.
  Library().InitScrivo(host.hwnd(), false, true);
  ASSERT_NE(OptionWindow(), nullptr);
  EXPECT_FALSE(OptionShown()) << "hidden at first";
  // A message window with the class "ScrivoOption" and the same title exists besides the GTK
  // window.
  EXPECT_NE(platform::FindMsgWindow(std::string("ScrivoOption"), std::string("Tovu截图设置")), 0u);
  // Modes outside the table are refused with the options window too.
  EXPECT_FALSE(Library().StartScrivo(177, false));
  EXPECT_FALSE(Library().StartScrivo(184, false));

  ASSERT_TRUE(Library().StartScrivo(0, false));
  ASSERT_TRUE(PumpUntil(OptionShown));
  GtkWidget* window = GTK_WIDGET(OptionWindow());
  // Selects the "scrwindow" toggle and clicks start on this thread, so the window is hidden before
  // the click returns.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(FindNamed(window, "scrwindow")), TRUE);
  gtk_button_clicked(GTK_BUTTON(FindNamed(window, "scrstart")));
  EXPECT_FALSE(OptionShown());
  ASSERT_TRUE(tovu::testing::WaitFor([] { return !EngineLog().empty(); }));
  EXPECT_EQ(EngineLog()[0].substr(0, 4), "181;");
  Go("");
  ASSERT_TRUE(PumpUntil([&] { return !host.Messages(kWmCaptureDone).empty(); }));
  EXPECT_EQ(host.Messages(kWmCaptureDone)[0].wparam, 181u);
  EXPECT_EQ(host.Messages(kWmCaptureDone)[0].lparam, 1);

  // A mode given directly goes through the window's launch.
  fs::remove(Tmp("fake-engine.go"));
  // Pumping while retrying lets the window's launch, which runs on this UI thread, take place and
  // the earlier flag clear.
  ASSERT_TRUE(PumpUntil([] { return Library().StartScrivo(182, false); }));
  ASSERT_TRUE(tovu::testing::WaitFor([] { return EngineLog().size() == 2; }));
  EXPECT_EQ(EngineLog()[1].substr(0, 4), "182;");
  Go("");
  ASSERT_TRUE(PumpUntil([&] { return host.Messages(kWmCaptureDone).size() == 2; }));

  // The window still starts the mode selected in it, not the tile's.
  fs::remove(Tmp("fake-engine.go"));
  ASSERT_TRUE(PumpUntil([] { return Library().StartScrivo(0, false); }));
  ASSERT_TRUE(PumpUntil(OptionShown));
  // No toggle is touched here; the "scrwindow" selection from the first click is still in effect.
  gtk_button_clicked(GTK_BUTTON(FindNamed(GTK_WIDGET(OptionWindow()), "scrstart")));
  ASSERT_TRUE(tovu::testing::WaitFor([] { return EngineLog().size() == 3; }));
  EXPECT_EQ(EngineLog()[2].substr(0, 4), "181;");
  Go("");
  ASSERT_TRUE(PumpUntil([&] { return host.Messages(kWmCaptureDone).size() == 3; }));
}

// CloseScrivo must not return while a window launch is running: the done message is checked right
// after it without any waiting.
TEST_F(ScrivoOptionTest, CloseScrivoWaitsForAWindowLaunch) {
  Host host(49, kHubWindowClass);
  Library().InitScrivo(host.hwnd(), false, true);
  ASSERT_TRUE(Library().StartScrivo(182, false));
  ASSERT_TRUE(tovu::testing::WaitFor([] { return !EngineLog().empty(); }));
  // The engine ends while CloseScrivo waits on this thread.
  std::thread ender([] { Go(""); });
  Library().CloseScrivo();
  ender.join();
  ASSERT_EQ(host.Messages(kWmCaptureDone).size(), 1u) << "the launch ended before the state went";
  EXPECT_EQ(host.Messages(kWmCaptureDone)[0].wparam, 182u);
}

TEST_F(ScrivoOptionTest, CloseHidesAndClearsTheRunningFlag) {
  Host host(44, kHubWindowClass);
  Library().InitScrivo(host.hwnd(), false, true);
  ASSERT_TRUE(Library().StartScrivo(0, false));
  ASSERT_TRUE(PumpUntil(OptionShown));
  // The "close" button hides the window and clears the running flag, so mode 0 is accepted again
  // right away.
  gtk_button_clicked(GTK_BUTTON(FindNamed(GTK_WIDGET(OptionWindow()), "close")));
  EXPECT_FALSE(OptionShown());
  EXPECT_NE(OptionWindow(), nullptr) << "hidden, not destroyed";
  ASSERT_TRUE(Library().StartScrivo(0, false)) << "closing cleared the flag";
  ASSERT_TRUE(PumpUntil(OptionShown));
}

TEST_F(ScrivoOptionTest, HotKeyShowsTheWindowUnlessAnotherHubOwnsIt) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  {
    Host host(45, kHubWindowClass);
    Library().InitScrivo(host.hwnd(), false, true);
    PressCtrlShiftA(d);
    ASSERT_TRUE(PumpUntil(OptionShown));
    // The window must be destroyed before the next InitScrivo creates another with the same title.
    Library().CloseScrivo();
    PumpUntil([] { return OptionWindow() == nullptr; });
  }
  {
    // Loaded by a tool program while the hub runs: the key is the hub's.
    Host hub(46, kHubWindowClass);
    Host tool(47, "SomeToolWnd");
    Library().InitScrivo(tool.hwnd(), false, true);
    PressCtrlShiftA(d);
    // The key's press has been handled once the window's own loop turned.
    for (int i = 0; i < 20; ++i) {
      XSync(d, False);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    EXPECT_FALSE(OptionShown());
    ASSERT_TRUE(Library().StartScrivo(0, false));
    ASSERT_TRUE(PumpUntil(OptionShown));
  }
  XCloseDisplay(d);
}

TEST_F(ScrivoOptionTest, KeyTakenByAnotherProgramLeavesTheWindowReachable) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  // The test takes Ctrl+Shift+A on the root window first, so the library's own grab cannot get it;
  // the grab ends with XCloseDisplay.
  XGrabKey(d, XKeysymToKeycode(d, XK_a), ControlMask | ShiftMask, DefaultRootWindow(d), True,
           GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  Host host(48, kHubWindowClass);
  Library().InitScrivo(host.hwnd(), false, true);
  ASSERT_NE(OptionWindow(), nullptr);
  ASSERT_TRUE(Library().StartScrivo(0, false));
  ASSERT_TRUE(PumpUntil(OptionShown));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tovu::capture

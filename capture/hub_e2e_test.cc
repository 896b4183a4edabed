// The hub laid out as installed, with the real Scrivo.dll and Scrivo.exe
// beside it: Ctrl+Shift+A brings up the capture options in the hub, full
// screen is chosen and started, the engine's picture reaches the hub, and
// the hub opens it with the picture tool (the demo tool stands in for it).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <optional>

#include "capture/capture_rules.h"
#include "common/deploy_settings.h"
#include "common/text.h"
#include "gtest/gtest.h"
#include "hub/core/settings_file.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_messages.h"
#include "platform/msgwin/msgwin.h"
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
using tovu::testing::ReadFile;
using tovu::testing::WaitFor;

// The mapped top-level window titled |title|, or 0.
Window FindTopLevel(Display* d, const std::string& title) {
  Window root_return, parent, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    // GTK names its windows in UTF-8 through _NET_WM_NAME.
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(d, children[i], XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after,
                           &value) == Success &&
        value) {
      if (title == std::string(reinterpret_cast<const char*>(value), items)) found = children[i];
      XFree(value);
    }
  }
  if (children) XFree(children);
  return found;
}

void Click(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

TEST(CaptureHubTest, HotKeyFullScreenPictureReachesThePictureTool) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) GTEST_SKIP() << "no X display";
  const std::string install = tovu::testing::MakeScratchDir("installed");
  auto path = [&](const std::string& name) { return platform::JoinPath(install, name); };
  tovu::testing::CopyExecutable(VELMORA_PATH, path("Velmora.exe"));
  fs::copy_file(NODE_DLL_PATH, path("node.dll"));
  fs::copy_file(SCRIVO_DLL_PATH, path("Scrivo.dll"));
  tovu::testing::CopyExecutable(ENGINE_PATH, path("Scrivo.exe"));
  DeploySettings deploy;  // the engine runs only on a key of the installation's own
  deploy.capture_engine_key = "HubTestEngineKy";
  ASSERT_TRUE(WriteDeploySettings(install, deploy));
  fs::create_directories(path("webfront"));
  fs::copy_file(WEBFRONT_DIR "/home.html", path("webfront/home.html"));
  for (const char* dir : {"js", "style", "img"})
    fs::copy(WEBFRONT_DIR "/" + std::string(dir), path("webfront/" + std::string(dir)),
             fs::copy_options::recursive);
  fs::create_directories(path("resources/error"));
  fs::copy_file(WEBFRONT_DIR "/error/error.html", path("resources/error/error.html"));
  for (const std::u16string& stored : hub::ProgramsOfCategory(u"pic_tools"))
    tovu::testing::CopyExecutable(DEMO_TOOL_PATH,
                                  path(platform::StoredPathToNative(Utf16ToUtf8(stored))));
  ASSERT_TRUE(hub::WriteInstallRecord(install, u"pic_tools"));
  g_setenv("TOVU_DEMO_TOOL_EXIT_AFTER_MS", "50", TRUE);

  auto velmora = platform::StartProgram(path("Velmora.exe"), "");
  ASSERT_TRUE(velmora);
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(path("Velmora.log")).find("main_wnd wke show already") != std::string::npos;
  })) << ReadFile(path("Velmora.log"));

  // The hot key shows the options window of the hub's Scrivo.dll.
  const KeyCode keys[] = {XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Shift_L),
                          XKeysymToKeycode(d, XK_a)};
  for (KeyCode k : keys) XTestFakeKeyEvent(d, k, True, CurrentTime);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(d, keys[i], False, CurrentTime);
  XSync(d, False);
  Window options = 0;
  ASSERT_TRUE(WaitFor([&] { return (options = FindTopLevel(d, "Tovu截图设置")) != 0; }));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, options, &a));
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(d, options, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  // "全屏截图" (second row, middle column), then "点击截图" (skin layout).
  Click(d, x + 155, y + 112);
  Click(d, x + 194, y + 160);

  // The hub opens the picture with the picture tool.
  const std::string tool_log = path("pic_tools/demo-tool.log");
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(tool_log).empty(); })) << ReadFile(path("Velmora.log"));
  const std::vector<std::string> fields = [&] {
    std::vector<std::string> out;
    std::string line = tovu::testing::SplitLines(ReadFile(tool_log))[0];
    for (size_t start = 0, tab; start <= line.size(); start = tab + 1) {
      tab = line.find('\t', start);
      if (tab == std::string::npos) tab = line.size();
      out.push_back(line.substr(start, tab - start));
    }
    return out;
  }();
  ASSERT_GE(fields.size(), 3u);
  EXPECT_EQ(fields[0], "Lumicraft.exe");
  EXPECT_EQ(fields[1].substr(fields[1].size() - 3), "182") << "the full-screen event id";
  const std::string picture = fields[2];
  EXPECT_EQ(ParentFolder(picture), PictureFolder());
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(picture.c_str(), nullptr);
  ASSERT_NE(pb, nullptr) << picture;
  EXPECT_EQ(gdk_pixbuf_get_width(pb), DisplayWidth(d, DefaultScreen(d)));
  EXPECT_EQ(gdk_pixbuf_get_height(pb), DisplayHeight(d, DefaultScreen(d)));
  g_object_unref(pb);

  const platform::Hwnd hub = platform::FindMsgWindow(std::string(hub::kMainWindowClass),
                                                     std::string(hub::kMainWindowTitle));
  ASSERT_NE(hub, 0u);
  ASSERT_TRUE(platform::PostMsg(hub, platform::kWmClose, 0, 0));
  EXPECT_EQ(velmora->Wait(20000), 0);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tovu::capture

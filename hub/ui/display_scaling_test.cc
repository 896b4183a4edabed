// The hub's window on desktops that scale: each case runs a hub process on
// an X server of its own (Xvfb with the case's screen) with the case's
// scaling settings, and reads what the X server shows: the window's size in
// device pixels, its icons, and the DPI and page zoom the hub logged.
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "hub/core/hub_messages.h"
#include "hub/testing/x_screenshot.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using tovu::testing::ReadFile;
using tovu::testing::WaitFor;
namespace fs = std::filesystem;

// Xvfb on a free display number, ended with the object.
class PrivateXServer {
 public:
  // Only a server that is still running is killed; the wait lets it exit and release its display
  // number before the next case.
  ~PrivateXServer() {
    if (process_ && !process_->Wait(0)) {
      process_->Kill();
      process_->Wait(10000);
    }
  }
  bool Start(int width, int height) {
    gchar* xvfb = g_find_program_in_path("Xvfb");
    if (!xvfb) return false;
    const std::string program = xvfb;
    g_free(xvfb);
    // Starting from the process id spreads parallel test runs over the display numbers; for
    // example, pid 1234 starts at 60 + 1234 % 300 = 94.
    for (int n = 60 + getpid() % 300; n < 1000; ++n) {
      const std::string number = std::to_string(n);
      // A lock file or socket for the number means another X server holds it, so that number is
      // skipped.
      if (fs::exists("/tmp/.X" + number + "-lock") || fs::exists("/tmp/.X11-unix/X" + number))
        continue;
      process_ = platform::StartProgram(program, ":" + number + " -screen 0 " + std::to_string(width) +
                                                     "x" + std::to_string(height) +
                                                     "x24 -nolisten tcp -noreset");
      if (!process_) return false;
      // Waits for the server's socket or for the process to exit. An exit, such as losing the
      // number to another server, moves on to the next number.
      WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + number) || process_->Wait(0); }, 20000);
      // A server still running after the wait counts as started, even if no socket appeared within
      // the time limit.
      if (!process_->Wait(0)) {
        name_ = ":" + number;
        return true;
      }
    }
    return false;
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<platform::Process> process_;
  std::string name_;
};

class DisplayScalingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = tovu::testing::MakeScratchDir("scaled");
    // The scratch folder holds only what the hub needs to show its page: the program, node.dll,
    // the web front and its error page.
    tovu::testing::CopyExecutable(TOVU_VELMORA, Path("Velmora.exe"));
    fs::copy_file(TOVU_NODE_DLL, Path("node.dll"));
    fs::copy(TOVU_WEBFRONT_DIR, Path("webfront"), fs::copy_options::recursive);
    fs::create_directories(Path("resources/error"));
    fs::copy_file(std::string(TOVU_WEBFRONT_DIR) + "/error/error.html",
                  Path("resources/error/error.html"));
  }
  void TearDown() override { platform::TerminateProcessesIn(install_, "Velmora.exe", 500); }
  std::string Path(const std::string& name) const { return platform::JoinPath(install_, name); }

  std::string install_;
};

TEST_F(DisplayScalingTest, WindowFitsTheScreenAndThePageIsZoomedOnce) {
  struct Case {
    const char* name;
    int screen_width, screen_height;
    const char* variable;  // the desktop's scaling setting
    const char* value;
    int dpi;
    const char* zoom_line;  // logged when the page is zoomed
  } cases[] = {
      {"toolkit scale 2 on a 3840x2160 screen", 3840, 2160, "GDK_SCALE", "2", 96, nullptr},
      {"144-DPI text scaling on a 1600x900 screen", 1600, 900, "GDK_DPI_SCALE", "1.5", 144,
       "page zoom 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateXServer server;
    ASSERT_TRUE(server.Start(c.screen_width, c.screen_height));
    // The old log is removed so the waits and checks below only see this case's lines.
    fs::remove(Path("Velmora.log"));
    // The hub inherits the settings; this process keeps its own display.
    const std::string own_display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    g_setenv("DISPLAY", server.name().c_str(), TRUE);
    g_setenv(c.variable, c.value, TRUE);
    auto hub = platform::StartProgram(Path("Velmora.exe"), "");
    g_setenv("DISPLAY", own_display.c_str(), TRUE);
    g_unsetenv(c.variable);
    ASSERT_TRUE(hub);
    // This log line comes after the DPI and zoom lines, so the checks below can read a finished
    // startup log.
    ASSERT_TRUE(WaitFor([&] {
      return ReadFile(Path("Velmora.log")).find("main_wnd wke show already") != std::string::npos;
    })) << ReadFile(Path("Velmora.log"));
    const std::string log = ReadFile(Path("Velmora.log"));
    // The trailing newline stops a DPI of 144 from matching a longer number that starts with the
    // same digits.
    EXPECT_NE(log.find("init cur dpi " + std::to_string(c.dpi) + "\n"), std::string::npos) << log;
    // Toolkit scale 2 leaves the DPI at 96 with no zoom. A text scale of 1.5 gives 1.5 × 96 = 144
    // DPI and a page zoom of 1.5.
    if (c.zoom_line)
      EXPECT_NE(log.find(c.zoom_line), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("page zoom"), std::string::npos) << log;

    std::optional<testing::WindowFacts> facts;
    ASSERT_TRUE(WaitFor([&] {
      facts = testing::DescribeWindowByTitle(kMainWindowTitle, server.name());
      return facts.has_value();
    }));
    // A screen width equal to the case's own width shows the facts came from the private server.
    EXPECT_EQ(facts->screen_width, c.screen_width);
    EXPECT_LE(facts->width, c.screen_width);
    EXPECT_LE(facts->height, c.screen_height);
    EXPECT_GT(facts->width, 0);
    // The whole set of icon sizes must be present, in this order.
    EXPECT_EQ(facts->icon_sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

    const platform::Hwnd window =
        platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
    ASSERT_NE(window, 0u);
    // The close request goes through the message-window lookup rather than X, and the hub must
    // exit with status 0.
    ASSERT_TRUE(platform::PostMsg(window, platform::kWmClose, 0, 0));
    EXPECT_EQ(hub->Wait(20000), 0);
  }
}

}  // namespace
}  // namespace tovu::hub

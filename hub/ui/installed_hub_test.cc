// The hub as `cmake --install` lays it out, started as a user starts it:
// the page shows, the start-up and page log lines are written, and a
// screenshot of the window (with the nine categories) is written as a PNG:
// into the sandbox, or into $TOVU_SCREENSHOT_DIR when set (the docs' picture
// is refreshed with TOVU_SCREENSHOT_DIR=<repository>/docs).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

TEST(InstalledHubTest, ShowsThePageWithTheNineCategories) {
  const std::string install = tovu::testing::MakeScratchDir("installed");
  auto cmake = platform::StartProgram(TOVU_CMAKE_COMMAND, "--install " +
                                                              platform::QuoteArgument(TOVU_BUILD_DIR) +
                                                              " --prefix " +
                                                              platform::QuoteArgument(install));
  ASSERT_TRUE(cmake);
  ASSERT_EQ(cmake->Wait(300000), 0) << "cmake --install failed";
  for (const char* file : {"Velmora.exe", "node.dll", "webfront/home.html", "webfront/js/home.js",
                           "webfront/style/js/ver.js", "resources/error/error.html"})
    ASSERT_TRUE(fs::exists(platform::JoinPath(install, file))) << file;
  // The account service is not under test here: without it the hub runs on.
  for (const char* name : {"Brisvane.exe", "Brisvane2.exe"})
    fs::remove(platform::JoinPath(install, name));

  auto hub = platform::StartProgram(platform::JoinPath(install, "Velmora.exe"), "");
  ASSERT_TRUE(hub);
  const std::string log = platform::JoinPath(install, "Velmora.log");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("main_wnd wke show already") != std::string::npos; }))
      << ReadFile(log);
  const std::string text = ReadFile(log);
  size_t at = 0;
  // The page asks for its categories while it loads, before it is shown.
  for (const char* line : {"main_wnd init begin", "main_wnd init end", "html get show_info",
                           "html get show_info end", "main_wnd wke begin show",
                           "main_wnd wke show already"}) {
    SCOPED_TRACE(line);
    const size_t found = text.find(line, at == 0 ? 0 : at);
    ASSERT_NE(found, std::string::npos) << text;
    at = found;
  }

  // The window's icon was drawn at build time: no SVG library is loaded
  // for it (its load time and memory are the hub's alone).
  const std::string maps = ReadFile("/proc/" + std::to_string(hub->pid()) + "/maps");
  ASSERT_NE(maps.find("libgtk-3"), std::string::npos) << "no maps read";
  for (const char* library : {"librsvg", "pixbufloader-svg"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;

  // Painted: a blank or half-drawn window has only a few colours.
  std::optional<testing::Screenshot> shot;
  ASSERT_TRUE(WaitFor([&] {
    shot = testing::GrabWindowByTitle(kMainWindowTitle);
    return shot && testing::CountColours(*shot) > 200;
  })) << (shot ? std::to_string(testing::CountColours(*shot)) + " colours" : "no window");
  // Let the page settle (fonts, layout) before the picture for the docs.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  shot = testing::GrabWindowByTitle(kMainWindowTitle);
  ASSERT_TRUE(shot);
  EXPECT_GE(shot->width, 912);
  EXPECT_GE(shot->height, 720);
  const char* shot_dir = std::getenv("TOVU_SCREENSHOT_DIR");
  EXPECT_TRUE(testing::WritePng(
      *shot, (shot_dir ? std::string(shot_dir) : tovu::testing::SandboxRoot()) + "/hub-screenshot.png"));

  const platform::Hwnd window =
      platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(platform::PostMsg(window, platform::kWmClose, 0, 0));
  EXPECT_EQ(hub->Wait(20000), 0);
  EXPECT_NE(ReadFile(log).find("Client Close------"), std::string::npos);
}

}  // namespace
}  // namespace tovu::hub

/*
 * Drives CUninstallWnd through its pages with real controls and the message loop: a confirmed
 * removal, the return button, a refusal found at the click, a refusal given at construction, and a
 * screenshot of the progress page. The fixture initialises the UI kit and reads labels and the
 * selected tab page. RunUntil pumps the loop until a condition holds, because the worker's
 * progress and done messages arrive asynchronously.
 */
#include "uninstaller/uninstall_wnd.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "hub/testing/x_screenshot.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/hermetic.h"
#include "tests/support/main_loop.h"
#include "uikit/uikit.h"
#include "uikit/testing/clicks.h"

namespace tovu::uninstaller {
namespace {
namespace fs = std::filesystem;

class UninstallWndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(uikit::InitUiKit()); }
  // "<missing>" makes a lookup failure show up in the expectation instead of dereferencing null.
  std::string Label(uikit::WindowImplBase& w, const char* name) {
    auto* l = w.FindControl<uikit::CLabelUI>(name);
    return l ? l->GetText() : "<missing>";
  }
  int Page(uikit::WindowImplBase& w) {
    auto* tab = w.FindControl<uikit::CTabLayoutUI>("tab");
    return tab ? tab->GetCurSel() : -1;
  }
};

TEST_F(UninstallWndTest, ConfirmRemovesTheInstallationAndShowsTheLastPage) {
  std::string folder = tovu::testing::MakeScratchDir("wnd") + "/TovuSoft/Tovu";
  fs::create_directories(folder + "/pdf_tools");
  tovu::testing::WriteFile(folder + "/Velmora.exe", "hub");
  tovu::testing::WriteFile(folder + "/pdf_tools/a.exe", "tool");
  // InstallPath names this folder and registered stays at its default of true, so the run counts
  // as the registered one and kInfoKey is expected to be gone afterwards.
  platform::RegSetValue(platform::RegHive::kCurrentUser, kInfoKey, "InstallPath",
                        platform::RegValue::Sz(folder + "/"));
  RemovalOptions options;
  options.install_folder = folder;

  bool confirmed = false;
  // The confirm callback writes the marker file into the folder; since it runs before the removal
  // starts, the removal deletes the marker too.
  CUninstallWnd window(options, [&] {
    confirmed = true;
    tovu::testing::WriteFile(folder + "/" + kMarkerFile, "1");
  });
  ASSERT_TRUE(window.Create(0, kWindowTitle, uikit::WS_OVERLAPPED | uikit::WS_VISIBLE));
  EXPECT_EQ(Page(window), 0);
  EXPECT_TRUE(platform::FindMsgWindow(std::string(kWindowClass), std::string(kWindowTitle)));
  // The checks that follow run right after the click, so the click's handler has already called
  // confirm and switched to page 1.
  ASSERT_TRUE(tovu::uikit::testing::ClickControl(window, "uninstallExe"));
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(Page(window), 1);
  // Page 2 appears only when the worker's done message has been handled.
  ASSERT_TRUE(tovu::testing::RunUntil([&] { return Page(window) == 2; }));
  // The last progress value handled before the done page is 100.
  EXPECT_EQ(Label(window, "showInstallProText"), "100%");
  EXPECT_EQ(Label(window, "showInstallProText2"), "正在卸载100%...");
  EXPECT_EQ(window.FindControl<uikit::CProgressUI>("Installationprogress")->GetValue(), 100);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(platform::RegKeyExists(platform::RegHive::kCurrentUser, kInfoKey));
  ASSERT_TRUE(tovu::uikit::testing::ClickControl(window, "UninstallFinish"));
  EXPECT_TRUE(tovu::testing::RunUntil([&] { return !window.IsCreated(); }));
}

TEST_F(UninstallWndTest, KeepUsingChangesNothing) {
  std::string folder = tovu::testing::MakeScratchDir("keep") + "/TovuSoft/Tovu";
  fs::create_directories(folder);
  tovu::testing::WriteFile(folder + "/Velmora.exe", "hub");
  RemovalOptions options;
  options.install_folder = folder;
  CUninstallWnd window(options, nullptr);
  ASSERT_TRUE(window.Create(0, kWindowTitle, uikit::WS_OVERLAPPED | uikit::WS_VISIBLE));
  // "return" closes the window from the first page without starting any removal.
  ASSERT_TRUE(tovu::uikit::testing::ClickControl(window, "return"));
  EXPECT_TRUE(tovu::testing::RunUntil([&] { return !window.IsCreated(); }));
  EXPECT_TRUE(fs::exists(folder + "/Velmora.exe"));
}

// A folder refused when the removal starts (here: the hub program went
// away after the window opened) is reported, not "removed".
TEST_F(UninstallWndTest, RefusedFolderIsShownAsRefused) {
  std::string folder = tovu::testing::MakeScratchDir("refused") + "/TovuSoft/Tovu";
  fs::create_directories(folder);
  tovu::testing::WriteFile(folder + "/Velmora.exe", "hub");
  tovu::testing::WriteFile(folder + "/kept.txt", "kept");
  RemovalOptions options;
  options.install_folder = folder;

  CUninstallWnd window(options, nullptr);
  ASSERT_TRUE(window.Create(0, kWindowTitle, uikit::WS_OVERLAPPED | uikit::WS_VISIBLE));
  EXPECT_EQ(Page(window), 0);
  // The folder passed InitWindow's check, but removing the hub program now makes RunRemoval refuse
  // it at the click.
  fs::remove(folder + "/Velmora.exe");
  ASSERT_TRUE(tovu::uikit::testing::ClickControl(window, "uninstallExe"));
  ASSERT_TRUE(tovu::testing::RunUntil([&] { return Page(window) == 2; }));
  tovu::testing::RunUntil([&] { return Label(window, "doneText").find("未卸载") == 0; });
  // The refusal text must begin with the refusal wording and name the folder.
  EXPECT_EQ(Label(window, "doneText").find("未卸载"), 0u) << Label(window, "doneText");
  EXPECT_NE(Label(window, "doneText").find(folder), std::string::npos);
  // Nothing is removed, because no step runs after a refusal.
  EXPECT_TRUE(fs::exists(folder + "/kept.txt"));
  window.Close();
  tovu::testing::RunUntil([&] { return !window.IsCreated(); });
}

// A run with nothing to remove (an earlier installation's uninstaller whose
// folder is gone) opens on the refusal at once.
TEST_F(UninstallWndTest, RefusalGivenAtStartIsShownAtOnce) {
  RemovalOptions options;
  options.install_folder = tovu::testing::MakeScratchDir("empty");
  CUninstallWnd window(options, nullptr, "no installation here");
  ASSERT_TRUE(window.Create(0, kWindowTitle, uikit::WS_OVERLAPPED | uikit::WS_VISIBLE));
  // InitWindow shows a refusal given to the constructor, so the window opens on page 2.
  EXPECT_EQ(Page(window), 2);
  // The label is exactly RefusalText of the given reason, with nothing added.
  EXPECT_EQ(Label(window, "doneText"), RefusalText("no installation here"));
  window.Close();
  tovu::testing::RunUntil([&] { return !window.IsCreated(); });
}

// The progress page as the user sees it at 98.525 (shown 99, bar 98), in
// the suite's look: the blue title bar, a white body, the bar filled in the
// accent colour. The picture goes to $TOVU_SCREENSHOT_DIR (docs/) when set.
TEST_F(UninstallWndTest, ProgressPageScreenshot) {
  RemovalOptions options;
  // Default options leave install_folder empty, so InitWindow checks nothing and the page is
  // chosen by hand below.
  CUninstallWnd window(options, nullptr);
  ASSERT_TRUE(window.Create(0, kWindowTitle, uikit::WS_POPUP | uikit::WS_VISIBLE));
  window.FindControl<uikit::CTabLayoutUI>("tab")->SelectItem(1);
  // 98.525 shows as 99 in both labels and as 98 on the bar.
  window.ShowProgress(FileStepProgress(199, 200));
  EXPECT_EQ(Label(window, "showInstallProText"), "99%");
  EXPECT_EQ(Label(window, "showInstallProText2"), "正在卸载99%...");
  EXPECT_EQ(window.FindControl<uikit::CProgressUI>("Installationprogress")->GetValue(), 98);
  std::optional<hub::testing::Screenshot> shot;
  // Pixels are stored row by row, width pixels per row.
  auto at = [&](int x, int y) { return shot->pixels[static_cast<size_t>(y) * shot->width + x]; };
  // The bar's fill (98 of 100) in the accent colour: one row holds more
  // than 400 such pixels (a button is 160 wide).
  auto widest_fill = [&] {
    int widest = 0;
    for (int y = 0; y < shot->height; ++y) {
      int n = 0;
      // Only exact matches of the accent colour count, row by row; the widest row stands for the
      // bar's fill.
      for (int x = 0; x < shot->width; ++x) n += at(x, y) == 0x1d6ff2u;
      widest = std::max(widest, n);
    }
    return widest;
  };
  // Grabbed again until the page is drawn (more than a few colours, the
  // fill painted): drawing is asynchronous.
  tovu::testing::RunUntil([&] {
    shot = hub::testing::GrabWindowByTitle(kWindowTitle);
    if (!shot) return false;
    std::set<uint32_t> colours(shot->pixels.begin(), shot->pixels.end());
    return colours.size() > 8 && widest_fill() > 400;
  });
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 640);
  // Each of the three colour channels may differ by at most 6.
  auto near = [](uint32_t got, uint32_t want) {
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
      if (std::abs(a - b) > 6) return false;
    }
    return true;
  };
  // The title bar's gradient from #1d5fd1 to #174aa6, away from logo, name
  // and buttons.
  EXPECT_TRUE(near(at(320, 30), 0x1a54bb)) << std::hex << at(320, 30);
  EXPECT_EQ(at(20, 200), 0xffffffu) << std::hex << at(20, 200);
  EXPECT_GT(widest_fill(), 400) << "the progress bar's fill in the accent colour";
  const char* dir = std::getenv("TOVU_SCREENSHOT_DIR");
  // The picture goes to the sandbox root when TOVU_SCREENSHOT_DIR is not set.
  EXPECT_TRUE(hub::testing::WritePng(
      *shot, (dir ? std::string(dir) : tovu::testing::SandboxRoot()) + "/uninstaller-progress.png"));
  window.Close();
  tovu::testing::RunUntil([&] { return !window.IsCreated(); });
}

}  // namespace
}  // namespace tovu::uninstaller

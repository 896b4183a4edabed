// The start countdown in this process: what it does once its animation has
// played, with and without a main window, and how the user ends it.
#include "hub/ui/countdown_wnd.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <functional>
#include <vector>

#include "hub/core/hub_messages.h"
#include "platform/msgwin/msgwin.h"
#include "tests/support/main_loop.h"
#include "uikit/controls.h"
#include "uikit/uikit.h"

namespace tovu::hub {
namespace {

using platform::Hwnd;

uikit::WindowImplBase* FindCountdown() {
  return uikit::WindowImplBase::FromHWND(platform::FindMsgWindow(
      std::string(kCountdownWindowClass), std::string(kCountdownWindowTitle)));
}

// Calls |step| every 20 ms while the countdown runs, until it returns true.
void PollDuringRun(std::function<bool()>* step) {
  g_timeout_add(20, [](gpointer p) -> gboolean {
    return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, step);
}

TEST(CountdownWndTest, WaitsForTheMainWindowThenShowsItAndEnds) {
  ASSERT_TRUE(uikit::InitUiKit());
  ASSERT_EQ(platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle)), 0u);
  std::vector<platform::UINT> received;
  Hwnd main = 0;
  int last_frame = 0;
  bool was_playing = false;
  // The main window appears only after the animation has ended, so the
  // countdown has to keep looking for it.
  std::function<bool()> step = [&] {
    uikit::WindowImplBase* countdown = FindCountdown();
    if (!countdown) return false;
    auto* gif = countdown->FindControl<uikit::CAnimationUI>("show_gif");
    if (!gif) return true;
    was_playing = was_playing || gif->IsPlaying();
    if (gif->IsPlaying()) return false;
    last_frame = gif->GetCurrentFrame();
    main = platform::CreateMessageWindow(
        kMainWindowClass, kMainWindowTitle,
        [&](Hwnd, platform::UINT msg, platform::WPARAM, platform::LPARAM) {
          received.push_back(msg);
          return platform::LRESULT{0};
        });
    return true;
  };
  PollDuringRun(&step);
  ASSERT_TRUE(CCountdownWnd::Run());
  EXPECT_TRUE(was_playing);
  EXPECT_EQ(last_frame, 86) << "played to its last frame";
  ASSERT_NE(main, 0u);
  EXPECT_EQ(FindCountdown(), nullptr) << "closed";
  // The show request was posted before the countdown closed.
  ASSERT_TRUE(tovu::testing::RunUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<platform::UINT>{WM_SHOWMAINWND});
  platform::DestroyWindow(main);
}

TEST(CountdownWndTest, SystemCloseEndsTheCountdownProcessLoop) {
  ASSERT_TRUE(uikit::InitUiKit());
  std::function<bool()> step = [&] {
    uikit::WindowImplBase* countdown = FindCountdown();
    if (!countdown) return false;
    countdown->PostMsg(platform::kWmSysCommand, platform::kScClose, 0);
    return true;
  };
  PollDuringRun(&step);
  ASSERT_TRUE(CCountdownWnd::Run());
  EXPECT_TRUE(uikit::IsQuitRequested());
  EXPECT_EQ(FindCountdown(), nullptr);
  // Forget the quit for the tests after this one.
  g_idle_add([](gpointer) -> gboolean {
    uikit::QuitMessageLoop(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
  uikit::RunMessageLoop();
  EXPECT_FALSE(uikit::IsQuitRequested());
}

}  // namespace
}  // namespace tovu::hub

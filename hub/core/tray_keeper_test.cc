/*
 * Tests the round trips between the keeper's, the returning hub's and a taking-over start's
 * arguments and what the hub reads from them, both through the handover file and through
 * KeeperRequests. Each argument vector is joined into one command line and parsed again, so
 * quoting and splitting are checked along the way. DecideStartMode and MakeStartRequest read the
 * result, and the tests compare back_from_tray, restore_view, restore_scroll and request_code.
 */
#include "hub/core/tray_keeper.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_messages.h"
#include "hub/core/start_request.h"
#include "platform/process.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

// The arguments as the returning hub reads them (through the command line
// the operating system hands it).
CommandLineParams Parse(const std::vector<std::string>& args) {
  return CommandLineParams(Utf8ToUtf16(platform::JoinCommandLine(args)));
}

// Every rejected case gives the empty name, never a trimmed one. The 65-character case is one past
// the limit.
TEST(TrayKeeperTest, OnlySafeViewNamesTravel) {
  struct Case {
    const char* name;
    std::u16string view;
    std::u16string expected;
  } cases[] = {
      {"category", u"pdf_tools", u"pdf_tools"},
      {"dash and digits", u"view-2", u"view-2"},
      {"space", u"pdf tools", u""},
      {"quote", u"a\"b", u""},
      {"switch inside", u"x -t=restart", u""},
      {"non-ascii", u"模板", u""},
      {"too long", std::u16string(65, u'a'), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeViewName(c.view), c.expected);
  }
}

TEST(TrayKeeperTest, TheKeeperAndTheReturningHubKeepThePageSpot) {
  // The keeper's own command line must read as keeper mode, not as a return from the tray.
  const std::vector<std::string> keeper = TrayKeeperArguments({u"pic_tools", 640});
  const CommandLineParams keeper_params = Parse(keeper);
  EXPECT_EQ(DecideStartMode(keeper_params), StartMode::kTrayKeeper);
  EXPECT_FALSE(ComesBackFromTray(keeper_params));
  const PageSpot spot = PageSpotOf(keeper_params);
  EXPECT_EQ(spot, (PageSpot{u"pic_tools", 640}));

  KeeperRequests requests;
  // The countdown's show alone asks for the window, so no request switch follows and the spot
  // reaches the returning hub unchanged.
  ASSERT_TRUE(requests.Record(WM_SHOWMAINWND, 0, 0));
  const CommandLineParams back = Parse(requests.HubArguments(spot));
  EXPECT_EQ(DecideStartMode(back), StartMode::kNormal);
  const StartRequest request = MakeStartRequest(back);
  EXPECT_TRUE(request.back_from_tray);
  EXPECT_TRUE(request.show_main_window);
  EXPECT_EQ(request.restore_view, u"pic_tools");
  EXPECT_EQ(request.restore_scroll, 640);
  // -1 here matches the "plain start" case of the next test, where no -s or -d is given.
  EXPECT_EQ(request.request_code, -1);
  // A start from the user is no return from the tray.
  EXPECT_FALSE(MakeStartRequest(CommandLineParams(u"-s=pdf_tools")).back_from_tray);
}

// A later start that takes the keeper's place comes back with the keeper's
// spot, unless it asks for somewhere itself; the spot is the keeper's alone.
TEST(TrayKeeperTest, ALaterStartTakingOverComesBackWithTheKeepersSpot) {
  // Even with -s, the view stays the keeper's. TakeOverArguments keeps the spot, whereas
  // HubArguments clears it when a request was recorded.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int request_code;
    std::u16string restore_view;  // what the returning hub would restore
  } cases[] = {
      {"plain start", {}, -1, u"pic_tools"},
      {"category asked", {"-s=pdf_tools"}, CodeOfKey(u"pdf_tools"), u"pic_tools"},
      {"own spot dropped", {"-rv=evil", "-rs=9", "-fromtray=0"}, -1, u"pic_tools"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scroll 320 must come back in every case, including the one whose own arguments carried
    // -rs=9.
    const CommandLineParams params = Parse(TakeOverArguments({u"pic_tools", 320}, c.args));
    EXPECT_EQ(DecideStartMode(params), StartMode::kNormal);
    const StartRequest request = MakeStartRequest(params);
    EXPECT_TRUE(request.back_from_tray);
    EXPECT_TRUE(request.show_main_window);
    EXPECT_EQ(request.request_code, c.request_code);
    EXPECT_EQ(request.restore_view, c.restore_view);
    EXPECT_EQ(request.restore_scroll, 320);
  }
}

TEST(TrayKeeperTest, TheHandedOverSpotIsReadOnce) {
  const std::string path = HandoverSpotFile(testing::MakeScratchDir("handover"));
  EXPECT_EQ(TakeHandoverSpot(path), std::nullopt) << "nothing handed over";
  // One write followed by two takes: the first take returns the spot, and the second finds the
  // file already removed.
  ASSERT_TRUE(WriteHandoverSpot(path, {u"pdf_tools", 1200}));
  EXPECT_EQ(TakeHandoverSpot(path), (PageSpot{u"pdf_tools", 1200}));
  EXPECT_EQ(TakeHandoverSpot(path), std::nullopt) << "read once";
  // Whatever else lies there is taken as no view, never as a switch.
  ASSERT_TRUE(testing::WriteFile(path, "x -t=restart\n-5\n"));
  // The first line fails SafeViewName, and -5 is clamped to 0.
  EXPECT_EQ(TakeHandoverSpot(path), (PageSpot{u"", 0}));
  ASSERT_TRUE(testing::WriteFile(path, "no line end"));
  EXPECT_EQ(TakeHandoverSpot(path), std::nullopt);
}

TEST(TrayKeeperTest, WhatTheKeeperIsAskedBringsTheHubBackWithIt) {
  using platform::kWmTovuShowWindow;
  // Both values are lParams of the tray callback. Only the first matches the left-click value in
  // Record.
  constexpr platform::LPARAM kLeftClick = 0x0202, kRightClick = 0x0205;
  const int pdf = CodeOfKey(u"pdf_tools");
  const int pdf2word = CodeOfKey(u"pdf2word");
  // If either key had no code, the cases below would turn into unknown-code cases, so the test
  // stops here.
  ASSERT_GE(pdf, 0);
  ASSERT_GE(pdf2word, 0);
  struct Message {
    platform::UINT message;
    platform::WPARAM wparam;
    platform::LPARAM lparam;
  };
  // In the install case the earlier category is dropped, because -d takes precedence over -s.
  struct Case {
    const char* name;
    std::vector<Message> messages;
    bool back;
    std::string request;  // what follows the page spot
  } cases[] = {
      {"later instance, plain", {{kWmTovuShowWindow, platform::kSwShow, 0}}, true, ""},
      {"later instance, category",
       {{kWmTovuShowWindow, platform::kSwShow, 0}, {WM_NAVLISTCHOSE, platform::WPARAM(pdf), 0}}, true,
       "-s=pdf_tools"},
      {"later instance, module to install",
       {{kWmTovuShowWindow, platform::kSwShow, 0},
        {WM_NAVLISTCHOSE, platform::WPARAM(pdf), 0},
        {WM_DOWNLOADMOUDLE, platform::WPARAM(pdf2word), kDownloadInstall}},
       true, "-d=pdf2word"},
      {"feedback", {{WM_SHOWFANKUI, 0, 0}}, true, "-sfk=1"},
      {"tray left click", {{WM_TRAYCALLBACK, 103, kLeftClick}}, true, ""},
      {"tray right click opens the menu, no more", {{WM_TRAYCALLBACK, 103, kRightClick}}, false,
       ""},
      {"hide", {{kWmTovuShowWindow, platform::kSwHide, 0}}, false, ""},
      {"cancel of a download", {{WM_DOWNLOADMOUDLE, platform::WPARAM(pdf2word), 3}}, false, ""},
      {"unknown category", {{WM_NAVLISTCHOSE, 999999, 0}}, false, ""},
      {"sign-in news wait for the hub", {{WM_GETLOGININFO, 0, 0}, {WM_LOGIN, 0, 0}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperRequests requests;
    bool back = false;
    // Every message is recorded even after one has returned true, since later messages still add
    // requests. back stays true once it is set.
    for (const Message& m : c.messages) back = requests.Record(m.message, m.wparam, m.lparam) || back;
    EXPECT_EQ(back, c.back);
    if (!c.back) continue;
    // Each case offers the video_tools spot. It survives only when no -s or -d was recorded; -sfk
    // alone keeps it.
    const std::vector<std::string> args = requests.HubArguments({u"video_tools", 120});
    std::string tail;
    // Only the request switches are collected, in order, to compare with the expected tail.
    for (const std::string& arg : args)
      if (arg.rfind("-s=", 0) == 0 || arg.rfind("-d=", 0) == 0 || arg.rfind("-sfk=", 0) == 0)
        tail += (tail.empty() ? "" : " ") + arg;
    EXPECT_EQ(tail, c.request);
    const StartRequest request = MakeStartRequest(Parse(args));
    EXPECT_TRUE(request.back_from_tray);
    // A request takes the page where it asks; otherwise the page returns.
    EXPECT_EQ(request.restore_view, c.request.empty() || c.request == "-sfk=1"
                                        ? u"video_tools" : u"");
  }
}

}  // namespace
}  // namespace tovu::hub

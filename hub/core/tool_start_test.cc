/*
 * Tests ToolLauncher and the event-id helpers against a scratch tools folder. actions_ records
 * every open, report, capture, post, ask and delayed task as one string, so each test compares the
 * whole sequence of calls at once. Install writes a category's programs and its install record, so
 * the launcher finds the tool on disk. Delayed tasks are only queued in actions_.delayed and run
 * when a test calls the front one itself, so CaptureDone's effects appear in two steps.
 */
#include "hub/core/tool_start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hub/core/settings_file.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_messages.h"
#include "hub/testing/fake_hub_actions.h"
#include "platform/paths.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using Calls = std::vector<std::string>;

class ToolStartTest : public ::testing::Test {
 protected:
  // The scratch folder is the launcher's tools folder, and both Install and Program resolve paths
  // under it.
  void SetUp() override { folder_ = tovu::testing::MakeScratchDir("tools"); }
  // The category's programs exist and are recorded as installed.
  void Install(const std::string& category) {
    // ProgramsOfCategory gives stored UTF-16 paths. Each path is converted to native form and
    // joined under folder_, which gives the same path that Program builds for the expected open
    // lines.
    for (const std::u16string& stored : ProgramsOfCategory(Utf8ToUtf16(category))) {
      const std::string path = platform::JoinPath(folder_, platform::StoredPathToNative(Utf16ToUtf8(stored)));
      // Stored paths can carry subfolders, so the parent folders are created before the file is
      // written.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // An ASSERT inside a void helper returns only from Install. The caller sees the failure
      // through the test's failure state, not through a return value.
      ASSERT_TRUE(tovu::testing::WriteFile(path, "#!/bin/sh\n"));
    }
    ASSERT_TRUE(WriteInstallRecord(folder_, Utf8ToUtf16(category)));
  }
  // Gives the absolute path under folder_, used to build the expected "open" lines.
  std::string Program(const std::string& relative) { return platform::JoinPath(folder_, relative); }

  std::string folder_;
  // Takes every action the launcher performs. The tests read its calls and delayed members and
  // steer its fail and answer members.
  testing::FakeHubActions actions_;
};

// The id is the first argument as given, followed by fields of exactly three characters,
// space-padded on the left. "  7" stays as passed, a key with no package gives two "  0" fields,
// and an optional number such as 509 appends one more field.
TEST_F(ToolStartTest, EventIdsPadEachNumberToThreeCharacters) {
  EXPECT_EQ(ToolEventId(u"100", u"pdf2word"), u"100201100");
  EXPECT_EQ(ToolEventId(u"  7", u"scr_long"), u"  7204183");
  EXPECT_EQ(ToolEventId(u"101", u"cad_edit"), u"101  0  0") << "no package, no number";
  EXPECT_EQ(ToolEventId(u"100", u"pdf2word", 509), u"100201100509");
  // WindowEventId builds its id the same way, from three-character fields: 100, 200 and 502.
  EXPECT_EQ(WindowEventId(u"100", 502), u"100200502");
}

// A started tool gets -f=<event id>. The same id is then reported, and the expectation fixes that
// order: open first, then report.
TEST_F(ToolStartTest, InstalledToolStartsWithItsEventIdAndIsReported) {
  ToolLauncher launcher(folder_, u"100", &actions_);
  launcher.StartInstalled(u"pdf2word", "/x/Paginex.exe");
  EXPECT_EQ(actions_.calls, (Calls{"open /x/Paginex.exe [ -f=100201100]", "report 100201100"}));
}

// With actions_.fail set, the open fails and no report follows, so only starts that succeeded are
// reported.
TEST_F(ToolStartTest, ToolThatFailsToStartIsNotReported) {
  actions_.fail = true;
  ToolLauncher launcher(folder_, u"100", &actions_);
  launcher.StartInstalled(u"pdf2word", "/x/missing.exe");
  EXPECT_EQ(actions_.calls, (Calls{"open /x/missing.exe [ -f=100201100]"}));
}

// A capture-mode key never opens the given program path. It becomes a capture call carrying the
// mode number, and nothing is reported.
TEST_F(ToolStartTest, CaptureModeGoesToTheCaptureLibraryUnreported) {
  ToolLauncher launcher(folder_, u"100", &actions_);
  launcher.StartInstalled(u"scr_rect", "/x/Lumicraft.exe");
  EXPECT_EQ(actions_.calls, Calls{"capture 179"});
}

// Only mode 179 with ok set schedules the picture tool. Modes 177 and 184 are the neighbours on
// either side, and ok 0 means no picture; all three of those cases make no call.
TEST_F(ToolStartTest, CaptureDoneStartsThePictureToolLater) {
  Install("pic_tools");
  ToolLauncher launcher(folder_, u"100", &actions_);
  struct Case {
    const char* name;
    int mode, ok;
    bool starts;
  } cases[] = {
      {"rect done", 179, 1, true},
      {"no picture", 179, 0, false},
      {"mode before the table", 177, 1, false},
      {"mode after the table", 184, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    actions_.calls.clear();
    actions_.delayed.clear();
    // The picture path contains a space, so the test also checks that the path reaches the tool
    // quoted inside -l.
    launcher.CaptureDone(c.mode, c.ok, u"/tmp/shots/a b.png");
    if (!c.starts) {
      EXPECT_TRUE(actions_.calls.empty());
      continue;
    }
    // The first step only queues a 500 ms task; the picture tool opens when that task runs.
    ASSERT_EQ(actions_.calls, Calls{"delayed 500"});
    // Runs the queued task by hand, because nothing else drains actions_.delayed.
    actions_.delayed.front()();
    // The id's last field is the capture mode, 179, and the quoted picture path follows in -l.
    EXPECT_EQ(actions_.calls.back(), "open " + Program("pic_tools/Lumicraft.exe") +
                                         " [ -f=100204179 -l=\"/tmp/shots/a b.png\"]");
  }
}

// When the picture tool is missing, the shot is kept in the pictures folder under a free name and
// the user is asked whether to install. After installation, the kept picture opens only if the
// install was accepted; if it was declined, a new capture starts instead.
TEST_F(ToolStartTest, CaptureWithoutThePictureToolIsKeptAndOpensAfterItsInstallation) {
  const std::string shot = platform::JoinPath(tovu::testing::MakeScratchDir("shots"), "TOVU_1.png");
  ASSERT_TRUE(tovu::testing::WriteFile(shot, "picture"));
  // The user's own picture of the same name stays as it is.
  const std::string pictures = platform::PicturesFolder();
  std::filesystem::create_directories(pictures);
  const std::string mine = platform::JoinPath(pictures, "TOVU_1.png");
  ASSERT_TRUE(tovu::testing::WriteFile(mine, "mine"));
  // The user's own file already holds the name, so the kept copy is expected to get the " (2)"
  // suffix.
  const std::string kept = platform::JoinPath(pictures, "TOVU_1 (2).png");
  // This is the post that begins installing the module of scr_rect; its middle number is that
  // key's code.
  const std::string install = "post 0x592 " + std::to_string(CodeOfKey(u"scr_rect")) + " 0";

  // The kept copy is removed before each pass, so every pass again finds the same free name.
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "install accepted" : "install declined");
    std::filesystem::remove(kept);
    ToolLauncher launcher(folder_, u"100", &actions_);
    actions_.calls.clear();
    actions_.delayed.clear();
    // answer is what the ask call returns, that is, the user's choice.
    actions_.answer = accepted;
    launcher.CaptureDone(179, 1, Utf8ToUtf16(shot));
    // Checked before the task runs: CaptureDone itself must return having done nothing but queue
    // the work.
    ASSERT_EQ(actions_.calls, Calls{"delayed 500"}) << "not inside the library's SendMsg";
    actions_.delayed.front()();
    // The question names the kept path. When the user accepts, the install post follows it.
    Calls expected = {"delayed 500", "ask 截图已保存到：\n" + kept +
                                         "\n\n安装图片工具后可以直接编辑截图，现在安装吗？"};
    if (accepted) expected.push_back(install);
    EXPECT_EQ(actions_.calls, expected);
    // The kept file holds the shot's bytes, and the user's file of the same name keeps its own.
    EXPECT_EQ(tovu::testing::ReadFile(kept), "picture");
    EXPECT_EQ(tovu::testing::ReadFile(mine), "mine");

    Install("pic_tools");
    actions_.calls.clear();
    // scr_rect now counts as installed and succeeded. What starts next depends on whether the
    // launcher kept a picture for it.
    launcher.StartAfterInstallation({u"scr_rect"}, true);
    const std::string opened = "open " + Program("pic_tools/Lumicraft.exe") +
                               " [ -f=100204179 -l=\"" + kept + "\"]";
    // Index 0 is the page progress call seen in the StartAfterInstallation cases; index 1 is
    // whatever starts.
    EXPECT_EQ(actions_.calls.at(1), accepted ? opened : "capture 179");
    // The tool files and installplugin.ini are removed, so the next pass again finds the picture
    // tool missing.
    std::filesystem::remove_all(platform::JoinPath(folder_, "pic_tools"));
    std::filesystem::remove(platform::JoinPath(folder_, "installplugin.ini"));
  }
}

// Traced from the cases: each waiting key gets a page progress call. On success only the last
// key's tool opens. Each key is reported with 508 after a success and 509 after a failure. A
// capture mode starts even after a failure, and an empty list makes no calls.
TEST_F(ToolStartTest, StartAfterInstallation) {
  struct Case {
    const char* name;
    bool installed, succeeded;
    std::vector<std::u16string> waiting;
    Calls expected;
  } cases[] = {
      {"failed: nothing starts, 509 each", false, false, {u"pdf2word", u"pdf2excel"},
       {"page chmdprogess pdf2word|101.0", "page chmdprogess pdf2excel|101.0",
        "report 100201100509", "report 100201101509"}},
      {"succeeded: the last one starts and is recently used, 508 each", true, true,
       {u"pdf2word", u"pdf2excel"},
       {"page chmdprogess pdf2word|101.0", "page chmdprogess pdf2excel|101.0",
        "open PDF [ -f=100201101]", "recent pdf2excel", "report 100201100508",
        "report 100201101508"}},
      {"capture mode starts even after a failure", false, false, {u"scr_full"},
       {"page chmdprogess scr_full|101.0", "capture 182", "recent scr_full", "report 100204182509"}},
      {"nobody waiting", true, true, {}, {}},
  };
  // Recorded through the main window's queue, then the page's list again.
  auto recent_posts = [](const std::string& id) {
    // "recent <key>" expands to two posts. The first sends the module code with
    // kDownloadRecordRecent, and the second is a bare post for the page's list. Hex formats the
    // message number the way actions_ records it.
    return Calls{"post " + testing::FakeHubActions::Hex(WM_DOWNLOADMOUDLE) + " " +
                     std::to_string(CodeOfKey(Utf8ToUtf16(id))) + " " +
                     std::to_string(kDownloadRecordRecent),
                 "post " + testing::FakeHubActions::Hex(WM_RECENTLYTOPAGE) + " 0 0"};
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt for each case, so an earlier case's install does not make a failed
    // case look installed.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    if (c.installed) Install("pdf_tools");
    Calls expected;
    for (const std::string& line : c.expected) {
      // This shorthand stands for the pdf program's absolute path, which depends on folder_.
      if (line == "open PDF [ -f=100201101]") {
        expected.push_back("open " + Program("pdf_tools/Paginex.exe") + " [ -f=100201101]");
      } else if (line.rfind("recent ", 0) == 0) {
        for (const std::string& post : recent_posts(line.substr(7))) expected.push_back(post);
      } else {
        expected.push_back(line);
      }
    }
    actions_.calls.clear();
    // A new launcher is built for each case, so no waiting list from an earlier case is reused.
    ToolLauncher(folder_, u"100", &actions_).StartAfterInstallation(c.waiting, c.succeeded);
    EXPECT_EQ(actions_.calls, expected);
  }
}

}  // namespace
}  // namespace tovu::hub

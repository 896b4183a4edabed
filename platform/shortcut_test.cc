#include "platform/shortcut.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

TEST(ShortcutTest, RoundTripWithSpacesAndArguments) {
  std::string desktop = DesktopFolder();
  ASSERT_TRUE(MakeFolders(desktop));
  std::string path = desktop + "/Tovu中心" + kShortcutSuffix;
  Shortcut written{"Tovu中心", "/home/u/Tovu Soft/TovuSoft/Velmora.exe", "-tray=1 \"-l=a b?c\"",
                   "/home/u/Tovu Soft/icon/logo.png", "/home/u/Tovu Soft"};
  std::string error;
  ASSERT_TRUE(WriteShortcut(path, written, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  EXPECT_EQ(ReadShortcutTarget(path), written.target);
  std::optional<Shortcut> read = ReadShortcut(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, written.name);
  EXPECT_EQ(read->icon, written.icon);
  EXPECT_EQ(read->working_folder, written.working_folder);
  EXPECT_EQ(SplitCommandLine(read->arguments), SplitCommandLine(written.arguments));

  EXPECT_TRUE(DeleteShortcut(path));
  EXPECT_NE(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(DeleteShortcut(path));  // already gone counts as done
  EXPECT_EQ(ReadShortcutTarget(path), std::nullopt);
}

TEST(ShortcutTest, ExecWordsSurviveQuoting) {
  const std::vector<std::string> words = {
      "/opt/a b/Velmora.exe", "100%", "$HOME", "back\\slash", "say \"hi\"", "`tick`", "", "plain"};
  std::string exec;
  for (const std::string& w : words) exec += (exec.empty() ? "" : " ") + QuoteExecWord(w);
  EXPECT_EQ(SplitExec(exec), words) << exec;
}

TEST(ShortcutTest, ExecParsing) {
  struct Case {
    const char* exec;
    std::optional<std::vector<std::string>> words;
  } cases[] = {
      {"velmora %U", std::vector<std::string>{"velmora"}},
      {"\"/opt/x y/a\" --n=%%1 %f", std::vector<std::string>{"/opt/x y/a", "--n=%1"}},
      {"\"/opt/unterminated", std::nullopt},
      {"", std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(SplitExec(c.exec), c.words);
  }
  std::string not_entry = testing::SandboxRoot() + "/plain.desktop";
  ASSERT_TRUE(testing::WriteFile(not_entry, "[Other]\nExec=x\n"));
  EXPECT_EQ(ReadShortcutTarget(not_entry), std::nullopt);
}

}  // namespace
}  // namespace tovu::platform

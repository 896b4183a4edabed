#include <gtest/gtest.h>

#include "platform/process.h"

namespace tovu::platform {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, SplitFollowsTheWindowsRules) {
  struct Case {
    const char* text;
    Args args;
  } cases[] = {
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"(a\\b d"e f"g h)", {R"(a\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab" c d)"}},
      {R"("" x "")", {"", "x", ""}},
      {"  \t lead  trail \t ", {"lead", "trail"}},
      {R"(-l="a b?c?" -f=102)", {"-l=a b?c?", "-f=102"}},
      {R"("C:\Program Files\Tovu\" next)", {"C:\\Program Files\\Tovu\" next"}},
      {R"("C:\Program Files\Tovu\\" next)", {"C:\\Program Files\\Tovu\\", "next"}},
      {R"(trail\)", {"trail\\"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitCommandLine(c.text), c.args);
  }
}

TEST(CommandLineTest, JoinThenSplitGivesTheSameArguments) {
  struct Case {
    const char* name;
    Args args;
  } cases[] = {
      {"path with spaces and trailing backslash", {"/opt/Tovu Soft/", "C:\\Program Files\\Tovu\\"}},
      {"file list with question marks", {"-l=/a b/x.pdf?/c/y z.doc?", "-f=102"}},
      {"quotes and backslashes", {"say \"hi\"", "\\\"", "a\\\\\"b", "\"", "\\"}},
      {"empty arguments", {"", "x", ""}},
      {"tab and unicode", {"tab\there", "中 文"}},
      {"plain", {"-tray=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = JoinCommandLine(c.args);
    EXPECT_EQ(SplitCommandLine(text), c.args) << text;
  }
  EXPECT_EQ(QuoteArgument("plain"), "plain");
  EXPECT_EQ(QuoteArgument("a b\\"), "\"a b\\\\\"");
}

TEST(CommandLineTest, OwnCommandLineFromArgv) {
  const char* argv[] = {"/opt/Tovu Soft/Velmora.exe", "-l=a b?c?", "-f=102"};
  std::string text = CommandLineFromArgv(3, argv);
  EXPECT_EQ(text, "\"/opt/Tovu Soft/Velmora.exe\" \"-l=a b?c?\" -f=102");
  EXPECT_EQ(SplitCommandLine(text), (Args{argv[0], argv[1], argv[2]}));
}

}  // namespace
}  // namespace tovu::platform

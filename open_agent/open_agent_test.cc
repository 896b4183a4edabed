/*
 * These tests run Decide against a scratch tree of plain, locked, spaced and quoted folders, and
 * check FileUri's escaping. They also run the built program end to end. It must exit 0 and hand a
 * locked folder, as a single argument element, to the program copied beside it. Every Decide case
 * uses "/agent" as the own folder, so the expected program is always "/agent/Lockery.exe".
 */
#include "open_agent/open_agent.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/hermetic.h"

namespace tovu::open_agent {
namespace {
namespace fs = std::filesystem;
using tovu::testing::ReadFile;

const std::string kSuffix = kLockedSuffix;

class OpenAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tovu::testing::MakeScratchDir("open");
    fs::create_directories(root_ + "/plain folder");
    fs::create_directories(root_ + "/locked" + kSuffix + "/inside");
    fs::create_directories(root_ + "/with space" + kSuffix);
    // This suffix differs only in letter case. Because the match is case-sensitive, the folder is
    // expected to open as a plain path.
    fs::create_directories(root_ + "/caps.{00021401-0000-0000-C000-000000000046}");
    tovu::testing::WriteFile(root_ + "/bare", "x");
  }
  std::string root_;
};

TEST_F(OpenAgentTest, Decisions) {
  using K = Decision::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    K kind;
    int code;
    std::string out;
  };
  const std::string locked = root_ + "/locked" + kSuffix;
  const std::string spaced = root_ + "/with space" + kSuffix;
  // The name holds quotes and a space. Passed as one element it is kept whole, because one element
  // is never unquoted unless it both starts and ends with a quote.
  const std::string quotes = root_ + "/a\"b c\"d" + kSuffix;
  fs::create_directories(quotes);
  const Case cases[] = {
      {"nothing", {}, K::kNothing, 0, ""},
      {"empty", {""}, K::kNothing, 0, ""},
      {"missing", {root_ + "/none"}, K::kNothing, 0, ""},
      {"plain", {root_ + "/plain folder"}, K::kOpen, 0, root_ + "/plain folder"},
      {"quoted plain", {"\"" + root_ + "/plain folder\""}, K::kOpen, 0, root_ + "/plain folder"},
      {"unquoted, split at the space", {root_ + "/plain", "folder"}, K::kOpen, 0,
       root_ + "/plain folder"},
      {"locked", {locked}, K::kLockery, 0, locked},
      {"locked quoted", {"\"" + locked + "\""}, K::kLockery, 0, locked},
      {"locked with space", {spaced}, K::kLockery, 0, spaced},
      {"locked with quotes in its name", {quotes}, K::kLockery, 0, quotes},
      {"suffix in an earlier element", {locked + "/inside"}, K::kOpen, 0, locked + "/inside"},
      {"suffix in capitals", {root_ + "/caps.{00021401-0000-0000-C000-000000000046}"}, K::kOpen, 0,
       root_ + "/caps.{00021401-0000-0000-C000-000000000046}"},
      {"lone quote", {"\""}, K::kNothing, 0, ""},
  };
  // The program field is checked only for kLockery, the one kind that sets it.
  for (const auto& c : cases) {
    Decision d = Decide(c.args, "/agent");
    EXPECT_EQ(d.kind, c.kind) << c.name;
    EXPECT_EQ(d.exit_code, c.code) << c.name;
    EXPECT_EQ(d.path, c.out) << c.name;
    if (c.kind == K::kLockery) {
      EXPECT_EQ(d.program, "/agent/Lockery.exe") << c.name;
    }
  }
  // An existing path without any separator.
  fs::current_path(root_);
  // "bare" exists relative to the current folder but has no '/', which gives exit code 255 rather
  // than a decision.
  EXPECT_EQ(Decide({"bare"}, "/agent").exit_code, 255);
}

TEST(OpenAgentUriTest, FileUriEscapes) {
  // '%' is escaped itself as %25. Each UTF-8 byte of the last character is encoded on its own: E4,
  // B8 and AD.
  EXPECT_EQ(FileUri("/a b/c%d/中"), "file:///a%20b/c%25d/%E4%B8%AD");
}

// The program hands a locked folder to Lockery.exe beside it, as one argument.
TEST_F(OpenAgentTest, ProgramStartsLockery) {
  const std::string agent = tovu::testing::MakeScratchDir("agent");
  tovu::testing::CopyExecutable(TOVU_OPENWARD, agent + "/Openward.exe");
  tovu::testing::CopyExecutable(TOVU_STAND_IN, agent + "/Lockery.exe");
  // The stand-in writes one line per argument element.
  for (const std::string& name : {"/with space", "/a\"b c\"d", "/x\" \"y"}) {
    const std::string folder = root_ + name + kSuffix;
    SCOPED_TRACE(folder);
    fs::create_directories(folder);
    fs::remove(agent + "/Lockery.exe.args");
    auto p = platform::StartProgramArgs(agent + "/Openward.exe", {folder});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(-1), 0);
    ASSERT_TRUE(tovu::testing::WaitFor([&] { return fs::exists(agent + "/Lockery.exe.args"); }));
    EXPECT_EQ(ReadFile(agent + "/Lockery.exe.args"), folder);
    platform::TerminateProcessesIn(agent, "Lockery.exe", 500);
  }

  // An empty command line leads to kNothing, whose exit code is 0.
  auto missing = platform::StartProgram(agent + "/Openward.exe", "");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Wait(-1), 0);
}

}  // namespace
}  // namespace tovu::open_agent

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/testing/test_util.h"
#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

using test::WriteScript;

// Waits (without bounding the time taken in any assertion) until |done|
// holds or a generous limit passes.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A script that runs until it is asked to end and takes its child along.
const char kSleeper[] =
    "#!/bin/sh\n"
    "trap 'kill $! 2>/dev/null; exit 0' TERM\n"
    "sleep 60 &\n"
    "wait\n";

TEST(ProcessTest, StartWaitExitCodeAndTimeOut) {
  std::string error;
  auto quick = StartProgram("/bin/sh", "-c \"exit 7\"", {}, &error);
  ASSERT_TRUE(quick) << error;
  EXPECT_EQ(quick->Wait(-1), 7);
  EXPECT_EQ(quick->Wait(0), 7);  // the result is kept

  auto slow = StartProgram("sleep", "30");  // found on PATH
  ASSERT_TRUE(slow);
  EXPECT_TRUE(IsProcessRunning(slow->pid()));
  EXPECT_EQ(slow->Wait(50), std::nullopt);
  EXPECT_TRUE(slow->Kill());
  EXPECT_EQ(slow->Wait(-1), 128 + SIGKILL);
  EXPECT_FALSE(IsProcessRunning(slow->pid()));

  EXPECT_FALSE(StartProgram("NoSuchProgram.exe", "", {}, &error));
  EXPECT_NE(error.find("NoSuchProgram.exe"), std::string::npos);
}

TEST(ProcessTest, ParametersArriveAsSplitAndWorkingFolderApplies) {
  std::string dir = testing::MakeScratchDir("args");
  std::string script = WriteScript(dir, "Echo Args.exe",
                                    "#!/bin/sh\n"
                                    "pwd > \"$0.cwd\"\n"
                                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out\"\n");
  std::vector<std::string> args = {"-l=/x y/a.pdf?/b c/d.doc?", "", "q\"uote", "back\\"};
  auto p = StartProgram(script, JoinCommandLine(args), dir + "/..");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Wait(-1), 0);
  EXPECT_EQ(testing::ReadFile(script + ".out"), "-l=/x y/a.pdf?/b c/d.doc?\n\nq\"uote\nback\\\n");
  EXPECT_EQ(testing::ReadFile(script + ".cwd"), testing::SandboxRoot() + "\n");
}

// "bash /dev/fd/N" names the script by the other process's descriptor N:
// read here, it would be whatever this process has open at N.
TEST(ProcessTest, ScriptGivenByDescriptorIsPlacedByTheRunnersOwnFile) {
  std::string mine = testing::MakeScratchDir("fd_mine");
  std::string theirs = testing::MakeScratchDir("fd_theirs");
  int fd = open((mine + "/held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string script = WriteScript(theirs, "runner.sh", kSleeper);
  const std::string n = std::to_string(fd);
  auto p = StartProgram("/bin/sh", "-c " + QuoteArgument("exec /bin/sh /dev/fd/" + n + " " + n + "<" +
                                                       QuoteArgument(script)));
  ASSERT_TRUE(p);
  EXPECT_TRUE(Eventually([&] {
    for (const ProcessEntry& e : SnapshotProcessesIn(theirs))
      if (e.pid == p->pid()) return true;
    return false;
  }));
  for (const ProcessEntry& e : SnapshotProcessesIn(mine)) EXPECT_NE(e.pid, p->pid()) << e.exe_path;
  kill(p->pid(), SIGTERM);
  p->Wait(-1);
  close(fd);
}

TEST(ProcessTest, RelativeNameIsFoundBesideTheStartingProgramFirst) {
  // reg.exe is built beside this test program and is not on PATH.
  EXPECT_EQ(FindProgram("reg.exe"), TOVU_REG_EXE);
  auto p = StartProgram("reg.exe", "query HKCU\\Software\\Nothing\\Here");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(-1), 1);
  EXPECT_EQ(FindProgram("sh").empty(), false);
  EXPECT_EQ(FindProgram("no-such-program-here"), "");
}

TEST(ProcessTest, SnapshotFindsScriptsByFileName) {
  std::string dir = testing::MakeScratchDir("snap");
  std::string shebang = WriteScript(dir, "Fakeprog.exe", kSleeper);
  std::string with_shell = WriteScript(dir, "Other Prog.exe", kSleeper);
  auto a = StartProgram(shebang, "");
  auto b = StartProgram("/bin/sh", QuoteArgument(with_shell));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(Eventually([&] {
    auto pids = FindProcessesByName("FAKEPROG.exe");
    return pids.size() == 1 && pids[0] == a->pid();
  }));
  EXPECT_TRUE(Eventually([&] {
    auto pids = FindProcessesByName("other prog.exe");
    return pids.size() == 1 && pids[0] == b->pid();
  }));
  bool self_listed = false;
  for (const ProcessEntry& e : SnapshotProcesses()) {
    if (e.pid == CurrentProcessId()) self_listed = e.exe_path == ExecutablePath();
    // A script is placed by its own file, so it can be told apart by folder.
    if (e.pid == a->pid()) {
      EXPECT_EQ(e.exe_path, shebang);
    }
    if (e.pid == b->pid()) {
      EXPECT_EQ(e.exe_path, with_shell);
    }
  }
  EXPECT_EQ(FindProcessesIn(dir, "other PROG.exe"), std::vector<int>{b->pid()});
  EXPECT_TRUE(self_listed);
  EXPECT_TRUE(FindProcessesByName("").empty());
  kill(a->pid(), SIGTERM);
  kill(b->pid(), SIGTERM);
  a->Wait(-1);
  b->Wait(-1);
}

TEST(ProcessTest, TerminateByNameEndsOnlyThatName) {
  // Copies of sleep rather than scripts: a script's shell forks, and a fork
  // caught before its exec still carries the script's name.
  std::string dir = testing::MakeScratchDir("term");
  std::string victim = dir + "/Victim.exe", keeper = dir + "/Keeper.exe";
  std::filesystem::copy_file("/bin/sleep", victim);
  std::filesystem::copy_file("/bin/sleep", keeper);
  auto v1 = StartProgram(victim, "60");
  auto v2 = StartProgram(victim, "60");
  auto k = StartProgram(keeper, "60");
  ASSERT_TRUE(v1 && v2 && k);
  ASSERT_TRUE(Eventually([] { return FindProcessesByName("Victim.exe").size() == 2; }));
  ASSERT_TRUE(Eventually([] { return FindProcessesByName("Keeper.exe").size() == 1; }));

  EXPECT_EQ(TerminateProcessesByName("victim.EXE"), 2);
  EXPECT_TRUE(v1->Wait(10000).has_value());
  EXPECT_TRUE(v2->Wait(10000).has_value());
  EXPECT_TRUE(IsProcessRunning(k->pid()));
  EXPECT_EQ(TerminateProcessesByName(""), 0);
  EXPECT_EQ(TerminateProcessesByName("Victim.exe"), 0);

  // Only the copy below the given folder is ended.
  std::string other_dir = testing::MakeScratchDir("term-other");
  std::filesystem::copy_file("/bin/sleep", other_dir + "/Victim.exe");
  auto mine = StartProgram(victim, "60");
  auto theirs = StartProgram(other_dir + "/Victim.exe", "60");
  ASSERT_TRUE(mine && theirs);
  ASSERT_TRUE(Eventually([] { return FindProcessesByName("Victim.exe").size() == 2; }));
  EXPECT_EQ(FindProcessesIn(dir, "victim.EXE"), std::vector<int>{mine->pid()});
  EXPECT_EQ(FindProcessesIn(other_dir + "/", "Victim.exe"), std::vector<int>{theirs->pid()});
  EXPECT_EQ(FindProcessesIn(dir + "/../" + std::filesystem::path(other_dir).filename().string(),
                            "Victim.exe"),
            std::vector<int>{theirs->pid()});
  EXPECT_TRUE(FindProcessesIn(dir + "-none", "Victim.exe").empty());
  EXPECT_TRUE(FindProcessesIn("", "Victim.exe").empty());
  EXPECT_EQ(TerminateProcessesIn(dir, "victim.EXE"), 1);
  EXPECT_TRUE(mine->Wait(10000).has_value());
  EXPECT_TRUE(IsProcessRunning(theirs->pid()));
  EXPECT_EQ(TerminateProcessesIn(other_dir, "Victim.exe"), 1);
  EXPECT_TRUE(theirs->Wait(10000).has_value());

  // A program that ignores the request is ended after the grace time.
  // It says when its trap is set, so the request cannot come before it.
  std::string stubborn = WriteScript(
      dir, "Stubborn.exe", "#!/bin/sh\ntrap '' TERM\n: > \"$0.ready\"\nwhile :; do sleep 1; done\n");
  auto s = StartProgram(stubborn, "");
  ASSERT_TRUE(s);
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(stubborn + ".ready"); }));
  ASSERT_TRUE(Eventually([] { return FindProcessesByName("Stubborn.exe").size() == 1; }));
  EXPECT_EQ(TerminateProcessesByName("Stubborn.exe", false, 100), 1);
  EXPECT_EQ(s->Wait(-1), 128 + SIGKILL);

  EXPECT_EQ(TerminateProcessesByName("Keeper.exe"), 1);
  k->Wait(-1);
}

TEST(ProcessTest, EndedChildThatWasNotWaitedForIsNotRunning) {
  int pid = 0;
  {
    auto p = StartProgram("/bin/sh", "-c \"exit 0\"");
    ASSERT_TRUE(p);
    pid = p->pid();
    EXPECT_TRUE(Eventually([&] { return !IsProcessRunning(pid); }));
  }
  EXPECT_TRUE(IsProcessRunning(CurrentProcessId()));
  EXPECT_FALSE(IsProcessRunning(0));
}

TEST(ProcessTest, ShellOpenStartsProgramsForOpenAndRunas) {
  std::string dir = testing::MakeScratchDir("shell");
  std::string script = WriteScript(dir, "Marker.exe", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.$1\"\n");
  for (const char* verb : {"open", "runas", ""}) {
    SCOPED_TRACE(verb);
    std::string error;
    std::string tag = std::string("v") + verb;
    ASSERT_TRUE(ShellOpen(script, tag, verb, {}, &error)) << error;
    EXPECT_TRUE(Eventually([&] { return testing::ReadFile(script + "." + tag) == tag; }));
  }
  std::string error;
  EXPECT_FALSE(ShellOpen(script, "", "edit", {}, &error));
  EXPECT_FALSE(ShellOpen(dir + "/missing.pdf", "", "open", {}, &error));
  EXPECT_FALSE(error.empty());
}

TEST(ProcessTest, ShellOpenNeverStartsAProgramNamedLikeALink) {
  // Programs planted under the names links take as relative paths: in the
  // working folder ("http:" / "" / "example.com" / "x") and beside this
  // program ("mailto:…", which has no separator).
  std::string dir = testing::MakeScratchDir("links");
  const std::string log = dir + "/started.log";
  const std::string body = "#!/bin/sh\necho \"$0\" >> '" + log + "'\n";
  std::filesystem::create_directories(dir + "/http:/example.com");
  WriteScript(dir + "/http:/example.com", "x", body);
  const std::string mail = "mailto:tovu-test-" + std::to_string(getpid()) + "@example.com";
  std::string beside = WriteScript(InstallFolder(), mail, body);
  std::string legit = WriteScript(dir, "legit.exe", body);
  const std::string old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // No desktop handlers: the links go nowhere, as they should here.
  const char* data_dirs = getenv("XDG_DATA_DIRS");
  const std::string saved_data_dirs = data_dirs ? data_dirs : "";
  setenv("XDG_DATA_DIRS", dir.c_str(), 1);
  for (const std::string& link : {std::string("http://example.com/x"), mail}) {
    SCOPED_TRACE(link);
    ShellOpen(link);
  }
  // A program path still starts; links opened before it would have run by
  // the time it has.
  EXPECT_TRUE(ShellOpen("./legit.exe"));
  EXPECT_TRUE(Eventually([&] { return testing::ReadFile(log).find("legit.exe") != std::string::npos; }));
  EXPECT_EQ(testing::ReadFile(log), "./legit.exe\n");
  if (data_dirs) setenv("XDG_DATA_DIRS", saved_data_dirs.c_str(), 1); else unsetenv("XDG_DATA_DIRS");
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove(beside);
}

}  // namespace
}  // namespace tovu::platform

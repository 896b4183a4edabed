// Install → use → remove with the real programs of an installation bundle
// (`cmake --install` output), in the test's sandboxed home.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/pending_delete.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "tests/support/hermetic.h"

namespace tovu::uninstaller {
namespace {
namespace fs = std::filesystem;
using platform::RegHive;
using tovu::testing::ReadFile;
using tovu::testing::WriteFile;

constexpr char kUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovu中心";

// Runs |program| with |args| and returns its exit code and standard output.
struct RunResult { int code = -1; std::string out; };
// Runs |command| through popen and reads its standard output in 4096-byte chunks until EOF. If
// popen fails, code stays -1 and out stays empty. Standard error is captured only when the command
// redirects it with 2>&1, as every caller here does.
RunResult Shell(const std::string& command) {
  RunResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  int status = ::pclose(pipe);
  // WIFEXITED is false when the child ended by a signal, so -1 keeps that case apart from any real
  // exit code, which is in 0..255.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Wraps |s| in single quotes so that paths with spaces, such as "My Tovu", or with non-ASCII
// characters reach the shell as one word.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Installs the build output once for the whole suite, then gives each test helpers to run that
// bundle's setup program and to read what it registered.
class InstallTest : public ::testing::Test {
 protected:
  // Runs once before the suite's tests: it creates a scratch folder and fills it with `cmake
  // --install`, with all output discarded, so a nonzero exit is reported only by the assertion
  // message.
  static void SetUpTestSuite() {
    // Set once and kept for every test, because each Setup call runs tovu-setup from this bundle.
    bundle_ = new std::string(tovu::testing::MakeScratchDir("bundle"));
    RunResult r = Shell("cmake --install " + Q(TOVU_BUILD_DIR) + " --prefix " + Q(*bundle_) +
                      " >/dev/null 2>&1");
    ASSERT_EQ(r.code, 0) << "cmake --install failed";
  }
  // The folder that setup uses without --prefix, as InstallStartRemove checks against InstallPath.
  static std::string Folder() {
    return platform::JoinPath(platform::UserDataFolder(), "TovuSoft/Tovu");
  }
  // |extra| is appended unquoted, so callers pass paths through Q themselves, for example
  // "--prefix 'dir'". Standard error is merged into out for failure messages.
  static RunResult Setup(const std::string& extra = "") {
    return Shell(Q(*bundle_ + "/tovu-setup") + " " + extra + " 2>&1");
  }
  // A multi-string value gives its list, and any other type gives a one-element list holding its
  // text. A missing value gives an empty list, which InstallStartRemove treats as the context-menu
  // extension not being registered.
  static std::vector<std::string> BridgeFiles() {
    auto v = platform::RegQueryValue(RegHive::kCurrentUser, "Software\\TovuSoft\\Menuvine",
                                     "BridgeFiles");
    if (!v) return {};
    if (v->type == platform::RegType::kMultiSz) return v->multi;
    return {v->text};
  }
  static std::string* bundle_;
};
std::string* InstallTest::bundle_ = nullptr;

// Checks the default installation's registry values, deploy.ini's mode, menu entries and extension
// files. It then adds foreign files, links and processes next to the suite's own and runs a silent
// removal. Finally it checks that only the installation's things are gone.
TEST_F(InstallTest, InstallStartRemove) {
  RunResult setup = Setup();
  ASSERT_EQ(setup.code, 0) << setup.out;
  const std::string folder = Folder();
  EXPECT_EQ(platform::RegQueryString(RegHive::kCurrentUser, "Software\\TOVUINFO", "InstallPath"),
            folder + "/");
  EXPECT_EQ(platform::RegQueryString(RegHive::kCurrentUser, kUninstallKey, "DisplayName"),
            "Tovu中心");
  EXPECT_EQ(platform::RegQueryString(RegHive::kCurrentUser, kUninstallKey, "UninstallString"),
            folder + "/Unwinder.exe");
  struct stat st{};
  ASSERT_EQ(::stat((folder + "/deploy.ini").c_str(), &st), 0);
  // Only the owner may read and write deploy.ini: the mode masked to 0777 must be exactly 0600, so
  // 0644, for example, fails.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string desktop_entry = platform::DesktopFolder() + "/Tovu中心.desktop";
  const std::string menu = platform::ProgramsFolder() + "/Tovu中心";
  const std::vector<std::string> entries = {desktop_entry, menu + "/tovu-velmora.desktop",
                                            menu + "/tovu-unwinder.desktop"};
  for (const auto& e : entries) {
    ASSERT_TRUE(fs::exists(e)) << e;
    // Both a zero exit code and the absence of "error" in the merged output are required for each
    // entry.
    RunResult v = Shell("desktop-file-validate " + Q(e) + " 2>&1");
    EXPECT_EQ(v.code, 0) << e << ": " << v.out;
    EXPECT_EQ(v.out.find("error"), std::string::npos) << v.out;
  }
  const auto bridges = BridgeFiles();
  // These paths are captured before removal so that the same files can be checked as deleted
  // afterwards.
  ASSERT_FALSE(bridges.empty()) << "context-menu extension not registered";
  for (const auto& b : bridges) EXPECT_TRUE(fs::exists(b)) << b;

  // The hub starts from the menu entry's command.
  auto hub = platform::ReadShortcut(menu + "/tovu-velmora.desktop");
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->target, folder + "/Velmora.exe");
  // Started with the target, arguments and working folder read from the menu entry, as a launch
  // from the menu would do.
  auto process = platform::StartProgram(hub->target, hub->arguments, hub->working_folder);
  ASSERT_TRUE(process);
  // Polls until the hub's log shows "main window:". By then the hub's web engine has written its
  // cache and data, which the removal must also delete. On timeout, the failure message prints the
  // log.
  EXPECT_TRUE(tovu::testing::WaitFor([&] {
    return ReadFile(folder + "/Velmora.log").find("main window:") != std::string::npos;
  })) << ReadFile(folder + "/Velmora.log");
  // Wait(0) returns no value while the process runs; the later checks rely on the same rule
  // through has_value().
  EXPECT_FALSE(process->Wait(0));  // still running

  // Things that are not the suite's, next to and inside the installation.
  const std::string outside = tovu::testing::MakeScratchDir("outside");
  WriteFile(outside + "/target.txt", "keep");
  fs::create_symlink(outside + "/target.txt", folder + "/link.txt");
  fs::create_directory_symlink(outside, folder + "/linked-folder");
  // This file sits in the installation's parent folder, so it survives only if the removal deletes
  // the installation folder and not its parent.
  WriteFile(fs::path(folder).parent_path().string() + "/beside.txt", "beside");
  // A desktop entry that is not the suite's, which must remain after removal.
  platform::Shortcut other{"Tovu notes", "/usr/bin/true", "", "", ""};
  ASSERT_TRUE(platform::WriteShortcut(platform::DesktopFolder() + "/Tovu notes.desktop", other));

  // A tool registered with its sub-folder runs too.
  WriteFile(folder + "/installplugin.ini", "[pdf]\nPaginex=pdf_tools\\Paginex.exe\n");
  tovu::testing::CopyExecutable(TOVU_STAND_IN, folder + "/pdf_tools/Paginex.exe");
  auto tool = platform::StartProgram(folder + "/pdf_tools/Paginex.exe", "");
  ASSERT_TRUE(tool);
  // Another installation's hub and tool of the same names run too.
  const std::string elsewhere = tovu::testing::MakeScratchDir("other-installation");
  tovu::testing::CopyExecutable(TOVU_STAND_IN, elsewhere + "/Velmora.exe");
  tovu::testing::CopyExecutable(TOVU_STAND_IN, elsewhere + "/Paginex.exe");
  auto other_hub = platform::StartProgram(elsewhere + "/Velmora.exe", "");
  auto other_tool = platform::StartProgram(elsewhere + "/Paginex.exe", "");
  ASSERT_TRUE(other_hub && other_tool);

  // The removal stops this installation's programs (the hub included).
  RunResult removal = Shell(Q(folder + "/Unwinder.exe") + " --silent 2>&1");
  EXPECT_EQ(removal.code, 0) << removal.out;
  auto lines = tovu::testing::SplitLines(removal.out);
  // Unwinder prints each ClampProgress value with %g, so whole values appear as "4", not "4.0".
  // The first five lines must be exactly 1, 2, 3, 4, 4 and the last must be 100.
  ASSERT_GE(lines.size(), 6u) << removal.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"1", "2", "3", "4", "4"}));
  EXPECT_EQ(lines.back(), "100");
  EXPECT_TRUE(process->Wait(30000).has_value()) << "the hub was not stopped";
  EXPECT_TRUE(tool->Wait(30000).has_value()) << "the tool was not stopped";
  EXPECT_FALSE(other_hub->Wait(0).has_value()) << "another installation's hub was stopped";
  EXPECT_FALSE(other_tool->Wait(0).has_value()) << "another installation's tool was stopped";
  // The removal leaves these processes running, so the test ends them itself.
  other_hub->Kill();
  other_tool->Kill();

  // symlink_status also counts a dangling link left at the folder's path as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  // Nothing of the suite is left in the user's folders: the hub showed its
  // page, so its web engine had written its cache and data.
  for (const std::string& left :
       {platform::UserCacheFolder() + "/TovuSoft", platform::UserDataFolder() + "/TovuSoft/webkit",
        platform::ConfigFolder(), platform::UserCacheFolder() + "/Velmora.exe",
        platform::UserDataFolder() + "/Velmora.exe"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << left;
  EXPECT_FALSE(platform::RegKeyExists(RegHive::kCurrentUser, "Software\\TOVUINFO"));
  EXPECT_FALSE(platform::RegKeyExists(RegHive::kCurrentUser, kUninstallKey));
  for (const auto& e : entries) EXPECT_FALSE(fs::exists(e)) << e;
  EXPECT_FALSE(fs::exists(menu));
  for (const auto& b : bridges) EXPECT_FALSE(fs::exists(b)) << b;
  EXPECT_EQ(ReadFile(outside + "/target.txt"), "keep");
  EXPECT_TRUE(fs::exists(platform::DesktopFolder() + "/Tovu notes.desktop"));
  EXPECT_EQ(ReadFile(fs::path(folder).parent_path().string() + "/beside.txt"), "beside");
  platform::TerminateProcessesIn(folder, "Brisvane.exe", 1000);
}

TEST_F(InstallTest, ReinstallKeepsSettingsAndTools) {
  const std::string folder = tovu::testing::MakeScratchDir("custom") + "/My Tovu";
  ASSERT_EQ(Setup("--prefix " + Q(folder)).code, 0);
  const std::string deploy = ReadFile(folder + "/deploy.ini");
  ASSERT_NE(deploy.find("launch="), std::string::npos);
  // deploy.ini must hold a launch= line whose value is not the fixed string shown.
  EXPECT_EQ(deploy.find("launch=Tv7q2LmX9pR4sW1z"), std::string::npos) << "built-in key";
  WriteFile(folder + "/main.ini", "[UserInfo]\nx=1\n");
  fs::create_directories(folder + "/pdf_tools");
  WriteFile(folder + "/pdf_tools/Paginex.exe", "tool");
  fs::remove(folder + "/Unwinder.exe");
  ASSERT_EQ(Setup("--prefix " + Q(folder)).code, 0);
  EXPECT_EQ(ReadFile(folder + "/deploy.ini"), deploy);
  EXPECT_EQ(ReadFile(folder + "/main.ini"), "[UserInfo]\nx=1\n");
  EXPECT_EQ(ReadFile(folder + "/pdf_tools/Paginex.exe"), "tool");
  EXPECT_TRUE(fs::exists(folder + "/Unwinder.exe"));

  // A second fresh installation gets its own keys.
  const std::string other = tovu::testing::MakeScratchDir("other");
  ASSERT_EQ(Setup("--prefix " + Q(other)).code, 0);
  // Different contents in a second fresh folder show that its keys are generated per installation.
  EXPECT_NE(ReadFile(other + "/deploy.ini"), deploy);
}

// A copy of Unwinder.exe in an unrelated folder must refuse: it exits with 2, and its first output
// is "Unwinder: refused: ". main writes that line to stderr, which 2>&1 merges, so position 0
// proves it comes first. Neither folder nor the registry may change.
TEST_F(InstallTest, UnwinderOutsideTheInstallationDoesNothing) {
  const std::string folder = tovu::testing::MakeScratchDir("reg") + "/TovuSoft/Tovu";
  ASSERT_EQ(Setup("--prefix " + Q(folder)).code, 0);
  const std::string stray = tovu::testing::MakeScratchDir("stray");
  tovu::testing::CopyExecutable(folder + "/Unwinder.exe", stray + "/Unwinder.exe");
  WriteFile(stray + "/Velmora.exe", "x");
  WriteFile(stray + "/keep.txt", "keep");
  RunResult r = Shell(Q(stray + "/Unwinder.exe") + " --silent 2>&1");
  // It says why it removes nothing (an installation without "Sentrel.exe"
  // at InstallPath is not removed from elsewhere).
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_EQ(r.out.find("Unwinder: refused: "), 0u) << r.out;
  EXPECT_EQ(ReadFile(stray + "/keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(folder + "/Velmora.exe"));
  EXPECT_TRUE(platform::RegKeyExists(RegHive::kCurrentUser, "Software\\TOVUINFO"));
}

// An earlier installation's uninstaller, after another installation took
// InstallPath, removes its own folder and leaves the other one registered.
TEST_F(InstallTest, EarlierInstallationRemovesItsOwnFolder) {
  // Both folders end in TovuSoft/Tovu. The later setup takes InstallPath, so the earlier Unwinder
  // runs while the registry points elsewhere and must leave the later installation's files,
  // InstallPath and menu entries.
  const std::string earlier = tovu::testing::MakeScratchDir("earlier") + "/TovuSoft/Tovu";
  const std::string later = tovu::testing::MakeScratchDir("later") + "/TovuSoft/Tovu";
  ASSERT_EQ(Setup("--prefix " + Q(earlier)).code, 0);
  ASSERT_EQ(Setup("--prefix " + Q(later)).code, 0);
  RunResult r = Shell(Q(earlier + "/Unwinder.exe") + " --silent 2>&1");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(fs::exists(fs::symlink_status(earlier)));
  EXPECT_TRUE(fs::exists(later + "/Velmora.exe"));
  EXPECT_EQ(platform::RegQueryString(RegHive::kCurrentUser, "Software\\TOVUINFO", "InstallPath"),
            later + "/");
  EXPECT_TRUE(fs::exists(platform::ProgramsFolder() + "/Tovu中心/tovu-velmora.desktop"));
}

// The installer deletes what an earlier run listed for deletion at restart.
TEST_F(InstallTest, InstallerProcessesTheRestartList) {
  // Setup must delete this scheduled file and leave the restart list empty.
  const std::string left = tovu::testing::MakeScratchDir("left") + "/abcde0.del";
  WriteFile(left, "held");
  ASSERT_TRUE(platform::ScheduleDeleteAtRestart(left));
  const std::string folder = tovu::testing::MakeScratchDir("restart") + "/TovuSoft/Tovu";
  ASSERT_EQ(Setup("--prefix " + Q(folder)).code, 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(platform::PendingDeletes().empty());
}

TEST_F(InstallTest, SecondUninstaller) {
  const std::string folder = tovu::testing::MakeScratchDir("second") + "/TovuSoft/Tovu";
  ASSERT_EQ(Setup("--prefix " + Q(folder)).code, 0);
  // An earlier copy of this installation that hangs without a window is
  // ended by the next one; another installation's copy is left alone.
  const std::string hung = folder + "/hung/Unwinder.exe";
  const std::string foreign = tovu::testing::MakeScratchDir("foreign") + "/Unwinder.exe";
  for (const std::string& path : {hung, foreign}) {
    fs::create_directories(fs::path(path).parent_path());
    tovu::testing::CopyExecutable(TOVU_STAND_IN, path);
  }
  auto earlier = platform::StartProgram(hung, "");
  auto theirs = platform::StartProgram(foreign, "");
  ASSERT_TRUE(earlier && theirs);
  // Each copy must have created its ".args" file before the uninstaller starts, so that both are
  // running when it looks for them.
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return fs::exists(hung + ".args"); }));
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return fs::exists(foreign + ".args"); }));

  // Without --silent, Unwinder goes to RunWindow, which opens the message window searched for
  // below.
  auto first = platform::StartProgram(folder + "/Unwinder.exe", "");
  ASSERT_TRUE(first);
  EXPECT_TRUE(earlier->Wait(30000).has_value()) << "the hanging copy was not ended";
  EXPECT_FALSE(theirs->Wait(0).has_value()) << "another installation's copy was ended";
  theirs->Kill();
  // Once the window exists, a copy started next must exit 0 at once, while the first keeps running
  // and removes nothing.
  ASSERT_TRUE(tovu::testing::WaitFor([] {
    return platform::FindMsgWindow(std::string("TOVUUNINSTALL"), std::string("Tovu处理中心")) != 0;
  }));
  // While that window exists, another copy ends at once.
  auto second = platform::StartProgram(folder + "/Unwinder.exe", "");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Wait(30000), 0);
  EXPECT_FALSE(first->Wait(0).has_value());
  EXPECT_TRUE(fs::exists(folder + "/Velmora.exe"));
  // Closing the window with WM_CLOSE ends the first copy without confirmation, so Velmora.exe is
  // still there.
  platform::PostMsg(platform::FindMsgWindow(std::string("TOVUUNINSTALL"), std::string("Tovu处理中心")),
                    platform::kWmClose, 0, 0);
  EXPECT_TRUE(first->Wait(30000).has_value());
  EXPECT_TRUE(fs::exists(folder + "/Velmora.exe"));
}

}  // namespace
}  // namespace tovu::uninstaller

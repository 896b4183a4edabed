#include "guard/guard_core.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/deploy_settings.h"
#include "common/launch_code.h"
#include "platform/process.h"
#include "tests/support/hermetic.h"

namespace tovu::guard {
namespace {
namespace fs = std::filesystem;
using tovu::testing::ReadFile;
using tovu::testing::WaitFor;
using tovu::testing::WriteFile;

// A stand-in program (a real binary, so the process is named by its own
// path) that records its parameters and runs until it is terminated.
void WriteProgram(const std::string& path, bool /*record_args*/) {
  tovu::testing::CopyExecutable(TOVU_STAND_IN, path);
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tovu::testing::MakeScratchDir("guard");
    tovu::testing::CopyExecutable(TOVU_SENTREL2, folder_ + "/Sentrel2.exe");
    WriteFile(folder_ + "/installplugin.ini",
              "[pdf]\nPaginex=pdf_tools\\Paginex.exe\nshort=ab\n[pic]\nPixa=Pixa.exe\n");
    WriteProgram(folder_ + "/Brisvane2.exe", true);
  }
  void TearDown() override {
    for (const char* name : {"Velmora.exe", "Paginex.exe", "Brisvane2.exe", "Sentrel2.exe"})
      platform::TerminateProcessesIn(folder_, name, 500);
  }
  platform::Process Start(const std::string& relative) {
    auto p = platform::StartProgram(folder_ + "/" + relative, "", folder_);
    EXPECT_TRUE(p);
    return p ? std::move(*p) : platform::Process();
  }
  bool ServiceRuns() {
    for (const auto& p : platform::SnapshotProcesses())
      if (p.exe_path == folder_ + "/Brisvane2.exe") return true;
    return false;
  }
  std::string folder_;
};

TEST_F(GuardTest, WatchList) {
  EXPECT_EQ(BuildWatchList(folder_),
            (std::vector<std::string>{"Paginex.exe", "Pixa.exe", "Velmora.exe"}));
  EXPECT_EQ(BuildWatchList(folder_ + "/none"), std::vector<std::string>{"Velmora.exe"});
}

TEST_F(GuardTest, StartsTheServiceWithALaunchCodeAndStopsItWithTheHub) {
  WriteProgram(folder_ + "/Velmora.exe", false);
  auto hub = Start("Velmora.exe");
  auto guard = Start("Sentrel2.exe");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ + "/Brisvane2.exe.args"); }));
  std::string code = ReadFile(folder_ + "/Brisvane2.exe.args");
  EXPECT_EQ(code.size(), 24u) << code;
  EXPECT_TRUE(CheckLaunchCode(code, kDefaultLaunchKey, LaunchCodeNow())) << code;
  EXPECT_TRUE(ServiceRuns());

  hub.Kill();
  hub.Wait(-1);
  EXPECT_EQ(guard.Wait(30000), 0);
  EXPECT_TRUE(WaitFor([&] { return !ServiceRuns(); }));
}

TEST_F(GuardTest, ToolInASubFolderKeepsTheServiceWithoutTheHub) {
  WriteProgram(folder_ + "/pdf_tools/Paginex.exe", false);
  auto tool = Start("pdf_tools/Paginex.exe");
  auto guard = Start("Sentrel2.exe");
  ASSERT_TRUE(WaitFor([&] { return ServiceRuns(); }));
  // Several rounds later the guard still keeps it.
  EXPECT_FALSE(guard.Wait(3 * kRoundMs).has_value());
  EXPECT_TRUE(ServiceRuns());
  tool.Kill();
  tool.Wait(-1);
  EXPECT_EQ(guard.Wait(30000), 0);
  EXPECT_TRUE(WaitFor([&] { return !ServiceRuns(); }));
}

TEST_F(GuardTest, EndsWhenTheServiceFileIsMissing) {
  fs::remove(folder_ + "/Brisvane2.exe");
  WriteProgram(folder_ + "/Velmora.exe", false);
  auto hub = Start("Velmora.exe");
  auto guard = Start("Sentrel2.exe");
  EXPECT_EQ(guard.Wait(30000), 0);
  EXPECT_TRUE(hub.Wait(0) == std::nullopt);
}

// Another installation of the same user runs its hub and its service: they
// neither keep this guard going nor stand in for its own service, and this
// guard stops neither.
TEST_F(GuardTest, AnotherInstallationsProgramsAreNotCountedOrStopped) {
  const std::string other = tovu::testing::MakeScratchDir("guard-other");
  WriteProgram(other + "/Velmora.exe", false);
  WriteProgram(other + "/Brisvane2.exe", false);
  auto their_hub = platform::StartProgram(other + "/Velmora.exe", "");
  auto their_service = platform::StartProgram(other + "/Brisvane2.exe", "");
  ASSERT_TRUE(their_hub && their_service);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(other + "/Brisvane2.exe.args"); }));

  auto idle = Start("Sentrel2.exe");
  EXPECT_EQ(idle.Wait(30000), 0) << "nothing of this installation runs";
  EXPECT_FALSE(their_service->Wait(0).has_value());

  WriteProgram(folder_ + "/Velmora.exe", false);
  auto hub = Start("Velmora.exe");
  auto guard = Start("Sentrel2.exe");
  EXPECT_TRUE(WaitFor([&] { return ServiceRuns(); })) << "our own service is started";
  hub.Kill();
  hub.Wait(-1);
  EXPECT_EQ(guard.Wait(30000), 0);
  EXPECT_TRUE(WaitFor([&] { return !ServiceRuns(); }));
  EXPECT_FALSE(their_service->Wait(0).has_value()) << "theirs runs on";
  EXPECT_FALSE(their_hub->Wait(0).has_value());
  for (const char* name : {"Velmora.exe", "Brisvane2.exe"})
    platform::TerminateProcessesIn(other, name, 500);
}

TEST_F(GuardTest, EndsAtOnceWhenNothingRuns) {
  auto guard = Start("Sentrel2.exe");
  EXPECT_EQ(guard.Wait(30000), 0);
  EXPECT_FALSE(fs::exists(folder_ + "/Brisvane2.exe.args"));
}

}  // namespace
}  // namespace tovu::guard

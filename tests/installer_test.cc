// The per-user installer (tovu-setup) run as a program, in the test's
// sandboxed home, from a small bundle: the installer and a stand-in hub.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/hermetic.h"
#include "tests/support/write_limit.h"

namespace {

namespace fs = std::filesystem;
using tovu::testing::ReadFile;
using tovu::testing::WriteFile;

std::string Q(const std::string& s) { return "'" + s + "'"; }

int Run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A bundle that installs into itself: the installer skips copying files and
// goes straight to the settings.
std::string MakeBundle() {
  const std::string folder = tovu::testing::MakeScratchDir("bundle");
  tovu::testing::CopyExecutable(TOVU_SETUP_BIN, folder + "/tovu-setup");
  WriteFile(folder + "/Velmora.exe", "stand-in");
  return folder;
}

int RunSetup(const std::string& bundle, const std::string& extra) {
  return Run(Q(bundle + "/tovu-setup") + " --prefix " + Q(bundle) + " " + extra);
}

mode_t Mode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Files below |folder| that others may read and that hold |secret|.
std::vector<std::string> ReadableByOthersWith(const std::string& folder, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && (Mode(entry.path()) & 0044) &&
        ReadFile(entry.path()).find(secret) != std::string::npos)
      found.push_back(entry.path());
  return found;
}

TEST(InstallerTest, CopiedDeploySettingsAreNeverReadableByOthers) {
  const std::string key = "Zq8Rt5Wm1Xc4Vb7N";
  // The keys first and a long tail: a copy cut short holds them already.
  const std::string source_text = "[keys]\nlogin_page=" + key + "\nstats_salt=Hs2Jd9Kf3Lg6Mn0Pq\n" +
                                  "; " + std::string(4000, 'x') + "\n";
  const std::string source = tovu::testing::MakeScratchDir("source") + "/deploy.ini";
  WriteFile(source, source_text);
  ::chmod(source.c_str(), 0644);
  const mode_t old_mask = ::umask(022);

  {
    SCOPED_TRACE("the copy fails halfway");
    const std::string bundle = MakeBundle();
    int code = 0;
    {
      tovu::testing::ScopedFileSizeLimit limit(1024);
      ASSERT_TRUE(limit.active());
      code = RunSetup(bundle, "--deploy " + Q(source));
    }
    EXPECT_NE(0, code);
    EXPECT_EQ(std::vector<std::string>{}, ReadableByOthersWith(bundle, key));
  }
  {
    SCOPED_TRACE("over an old deploy.ini readable by others");
    const std::string bundle = MakeBundle();
    WriteFile(bundle + "/deploy.ini", "[keys]\n");
    ::chmod((bundle + "/deploy.ini").c_str(), 0644);
    EXPECT_EQ(0, RunSetup(bundle, "--deploy " + Q(source)));
    EXPECT_EQ(source_text, ReadFile(bundle + "/deploy.ini"));
    EXPECT_EQ(0600u, Mode(bundle + "/deploy.ini"));
  }
  ::umask(old_mask);
}

}  // namespace

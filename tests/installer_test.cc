// The per-user installer (tovu-setup) run as a program, in the test's
// sandboxed home, from a small bundle: the installer and a stand-in hub.
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/deploy_settings.h"
#include "platform/paths.h"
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

// A bundle with the local web service, and a stand-in systemctl on PATH
// that records its arguments and answers |manager_answers| (0: a user
// service manager runs).
struct ServiceBundle {
  std::string folder, calls;
};

ServiceBundle MakeServiceBundle(int manager_answers) {
  ServiceBundle b;
  b.folder = MakeBundle();
  tovu::testing::CopyExecutable(TOVU_SERVICE_BIN, b.folder + "/tovu-service");
  tovu::testing::CopyExecutable(TOVU_CERT_SCRIPT, b.folder + "/tovu-make-certs.sh");
  const std::string bin = tovu::testing::MakeScratchDir("fake-bin");
  b.calls = bin + "/calls";
  WriteFile(bin + "/systemctl", "#!/bin/sh\necho \"$*\" >> " + Q(b.calls) + "\nexit " +
                                    std::to_string(manager_answers) + "\n");
  ::chmod((bin + "/systemctl").c_str(), 0755);
  ::setenv("PATH", (bin + ":" + std::string(std::getenv("PATH"))).c_str(), 1);
  // A user service manager listens on its socket in the runtime folder.
  const fs::path manager = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "systemd" / "private";
  std::error_code ec;
  if (manager_answers == 0) {
    fs::create_directories(manager.parent_path());
    WriteFile(manager.string(), "");
  } else {
    fs::remove(manager, ec);
  }
  return b;
}

std::string UnitsFolder() {
  return (fs::path(tovu::platform::ConfigFolder()).parent_path() / "systemd/user").string();
}

TEST(InstallerTest, SetsUpTheLocalWebServiceAsAUserUnitStartedByItsSocket) {
  const std::string path = std::getenv("PATH");
  ServiceBundle b = MakeServiceBundle(0);
  ASSERT_EQ(0, RunSetup(b.folder, ""));
  ::setenv("PATH", path.c_str(), 1);

  const std::string certs = tovu::platform::UserDataFolder() + "/TovuSoft/certs";
  EXPECT_TRUE(fs::is_regular_file(certs + "/server.pem")) << "certificates made";
  EXPECT_EQ(certs + "/ca.pem", tovu::LoadDeploySettings(b.folder).ca_file);
  const std::string socket_unit = ReadFile(UnitsFolder() + "/tovu-service.socket");
  EXPECT_NE(std::string::npos, socket_unit.find("ListenStream=127.0.0.1:8080\nListenStream=127.0.0.1:8443\n"))
      << socket_unit;
  EXPECT_NE(std::string::npos,
            ReadFile(UnitsFolder() + "/tovu-service.service")
                .find("ExecStart=\"" + b.folder + "/tovu-service-start\" --managed\n"));
  const std::string calls = ReadFile(b.calls);
  EXPECT_NE(std::string::npos, calls.find("--user daemon-reload\n")) << calls;
  EXPECT_NE(std::string::npos, calls.find("--user enable --now tovu-service.socket\n")) << calls;
}

TEST(InstallerTest, WithoutAServiceManagerTheLauncherStartsTheService) {
  const std::string path = std::getenv("PATH");
  ServiceBundle b = MakeServiceBundle(1);
  ASSERT_EQ(0, RunSetup(b.folder, ""));
  EXPECT_EQ(std::string::npos, ReadFile(b.calls).find("enable")) << "nothing to enable";
  // What the hub starts: the installed command line must work (free ports
  // here, the last value of a flag counts; the installer's fresh keys).
  const std::string ready = tovu::testing::MakeScratchDir("launch") + "/ready";
  const std::string command = Q(b.folder + "/tovu-service-start") + " --port 0 --https-port 0 --ready-file " + Q(ready);
  FILE* launcher = ::popen((command + " >/dev/null 2>&1 & echo $!").c_str(), "r");
  ASSERT_NE(nullptr, launcher);
  int pid = 0;
  ASSERT_EQ(1, std::fscanf(launcher, "%d", &pid));
  ::pclose(launcher);
  ::setenv("PATH", path.c_str(), 1);
  const bool ready_seen = tovu::testing::WaitFor(
      [&] { return ReadFile(ready).find("https=") != std::string::npos; }, 20000);
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(ready_seen) << "the service started with the installed data, certificates and keys";
  struct stat st{};
  EXPECT_EQ(0, ::stat((tovu::platform::UserDataFolder() + "/TovuSoft/service/service.db").c_str(), &st))
      << "in the suite's data folder, as scripts/run.sh runs it";
}

}  // namespace

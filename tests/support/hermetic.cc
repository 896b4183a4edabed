#include "tests/support/hermetic.h"

#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <thread>
#include <sys/stat.h>

namespace tovu::testing {
namespace {

std::string& Root() {
  static std::string root;
  return root;
}

}  // namespace

void InitSandbox() {
  char templ[] = "/tmp/tovu-t-XXXXXX";
  const char* made = mkdtemp(templ);
  if (!made) {
    std::perror("mkdtemp");
    std::abort();
  }
  Root() = made;
  const std::pair<const char*, const char*> dirs[] = {
      {"HOME", "home"},          {"TMPDIR", "tmp"},
      {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
      {"XDG_CACHE_HOME", "cache"},   {"XDG_RUNTIME_DIR", "run"},
  };
  for (const auto& [var, sub] : dirs) {
    std::string path = Root() + "/" + sub;
    mkdir(path.c_str(), 0700);
    setenv(var, path.c_str(), 1);
  }
  // The tests share one X display, and a session bus started there for one
  // test's home can outlive it: the accessibility bridge would then wait
  // for a bus that never answers (25 s per program).
  setenv("NO_AT_BRIDGE", "1", 1);
}

void CleanupSandbox() {
  if (Root().empty()) return;
  // Programs started from the sandbox (services, guards, tools a test left
  // running) must not outlive the test: they would hold CTest's output.
  const std::string prefix = Root() + "/";
  for (const tovu::platform::ProcessEntry& p : tovu::platform::SnapshotProcesses()) {
    if (p.exe_path.rfind(prefix, 0) == 0) {
      tovu::platform::TerminateProcessesIn(Root(), p.exe_name, 500);
    }
  }
  if (std::getenv("TOVU_KEEP_TEST_HOME")) return;
  std::error_code ec;
  std::filesystem::remove_all(Root(), ec);
}

const std::string& SandboxRoot() { return Root(); }

std::string MakeScratchDir(const std::string& hint) {
  static std::atomic<int> counter{0};
  std::string path = Root() + "/" + hint + "-" + std::to_string(counter++);
  std::filesystem::create_directories(path);
  return path;
}

bool WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << contents;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Utf16Bytes(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool WaitFor(const std::function<bool()>& done, int guard_ms) {
  for (int waited = 0; waited < guard_ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

void CopyExecutable(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace tovu::testing

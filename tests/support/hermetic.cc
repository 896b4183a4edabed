#include "tests/support/hermetic.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <atomic>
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
}

void CleanupSandbox() {
  if (Root().empty() || std::getenv("TOVU_KEEP_TEST_HOME")) return;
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

}  // namespace tovu::testing

// Deleting an installation of 10,000 small files in 200 folders with the
// uninstaller's procedure, against `rm -rf` of an identical copy in the same
// run. Prints both times and their ratio (goal: at most 1.5).
//   uninstall_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/paths.h"
#include "uninstaller/uninstall_core.h"

namespace fs = std::filesystem;

static void MakeTree(const fs::path& root) {
  fs::create_directories(root);
  std::ofstream(root / "Velmora.exe") << "hub";
  for (int d = 0; d < 200; ++d) {
    fs::path folder = root / ("tools" + std::to_string(d / 20)) / ("f" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 50; ++f)
      std::ofstream(folder / ("file" + std::to_string(f) + ".dat")) << "small file " << f;
  }
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  fs::path base = fs::path(tovu::platform::TempFolder()) /
                  ("tovu-uninstall-bench-" + std::to_string(::getpid()));
  using Clock = std::chrono::steady_clock;
  double ours = 0, rm = 0;
  for (int r = 0; r < rounds; ++r) {
    fs::path a = base / "TovuSoft" / "Tovu", b = base / "copy";
    MakeTree(a);
    MakeTree(b);
    std::system("sync");
    auto time_ours = [&] {
      auto t0 = Clock::now();
      bool ok = tovu::uninstaller::DeleteInstallation(a.string(), nullptr);
      ours += std::chrono::duration<double>(Clock::now() - t0).count();
      return ok;
    };
    auto time_rm = [&] {
      std::string cmd = "rm -rf '" + b.string() + "'";
      auto t0 = Clock::now();
      bool ok = std::system(cmd.c_str()) == 0;
      rm += std::chrono::duration<double>(Clock::now() - t0).count();
      return ok;
    };
    // Alternate which goes first, so neither always finds the caches warmer.
    bool ok = r % 2 ? (time_rm() && time_ours()) : (time_ours() && time_rm());
    if (!ok) {
      std::fprintf(stderr, "a deletion failed\n");
      return 1;
    }
  }
  fs::remove_all(base);
  std::printf("uninstaller: %.3f s  rm -rf: %.3f s  ratio: %.2f (%d rounds, 10000 files)\n",
              ours / rounds, rm / rounds, ours / rm, rounds);
  return 0;
}

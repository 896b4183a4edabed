#include "tests/support/unprivileged.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/hermetic.h"

namespace tovu::testing {

unsigned UnprivilegedUid() { return geteuid() == 0 ? 65534u : geteuid(); }

std::string MakeUnprivilegedFolder(const std::string& hint) {
  chmod(SandboxRoot().c_str(), 0711);
  const std::string folder = MakeScratchDir(hint);
  chmod(folder.c_str(), 0700);
  if (geteuid() == 0 && chown(folder.c_str(), 65534, 65534) != 0) return std::string();
  return folder;
}

int RunAsUnprivileged(const std::function<int()>& body) {
  const std::string home = MakeUnprivilegedFolder("unprivileged-home");
  if (home.empty()) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(255);
    }
    if (geteuid() == 0) _exit(255);
    for (const char* var : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                            "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      const std::string dir = home + "/" + var;
      mkdir(dir.c_str(), 0700);
      setenv(var, dir.c_str(), 1);
    }
    _exit(body() & 0xFF);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tovu::testing

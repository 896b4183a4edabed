#include "tests/support/killed_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tovu::testing {

bool RunInChildKilledAfter(const std::function<void()>& body, int kill_after_ms) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    body();
    _exit(0);  // never the parent's exit handlers (they stop its services)
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return true;
}

}  // namespace tovu::testing

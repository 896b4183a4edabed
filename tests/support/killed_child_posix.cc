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
  // Waits for the child's own end or the deadline, whichever comes first.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  while (waitpid(child, &status, 0) < 0) {
  }
  return true;
}

}  // namespace tovu::testing

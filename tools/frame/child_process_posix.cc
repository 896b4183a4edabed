/*
 * Starts a helper with posix_spawn in a new process group, with standard input from /dev/null and
 * standard output and error sharing one log. It then polls the child with non-blocking waitpid
 * every 50 ms until it exits, the cancel flag is set or the deadline passes. Whichever way it
 * ends, the whole group gets SIGKILL and the child is reaped before RunChild returns. FindOnPath
 * walks the $PATH entries in order and returns the first regular, executable file with the given
 * name.
 */
#include "tools/frame/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tovu::tools {

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     int timeout_ms, const std::atomic<bool>* cancel, const std::string& log_path) {
  ChildResult result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const char* log = log_path.empty() ? "/dev/null" : log_path.c_str();
  posix_spawn_file_actions_addopen(&actions, 1, log, O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Descriptor 2 is duplicated from 1 after 1 has been opened, so error output goes to the same
  // log; the file actions run in the order they are added.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with an empty signal mask and default handling for every signal, so signals
  // this process blocks or ignores do not carry over to it.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 makes the child's pid its group id, which is the group kill(-pid) targets below.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = rc;
    return result;
  }

  // A timeout of zero or less puts the deadline at or before now, so a child still running at the
  // first poll is killed at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    ChildEnd stop = ChildEnd::kExited;
    if (cancel && cancel->load()) stop = ChildEnd::kCancelled;
    else if (std::chrono::steady_clock::now() >= deadline) stop = ChildEnd::kTimedOut;
    if (stop != ChildEnd::kExited) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.end = stop;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Helpers the program left behind in its group go with it.
  kill(-pid, SIGKILL);
  result.end = ChildEnd::kExited;
  // Example: a child calling exit(3) gives 3, and one killed by SIGKILL (signal 9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string list = path;
  size_t start = 0;
  // The <= keeps the last entry: for "/bin:" the trailing empty entry is reached at start 5 and
  // skipped, then start 6 ends the loop; empty entries are never searched as the current folder.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace tovu::tools

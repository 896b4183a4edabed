// Helper programs a module runs to their end (an office suite converting a
// file): in a process group of their own, so a time-out or a cancel ends
// the program and everything it started.
//
// Thread: any worker thread; RunChild blocks it, checking |cancel| every
// 50 ms. Nothing throws.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace tovu::tools {

enum class ChildEnd { kExited, kTimedOut, kCancelled, kNotStarted };

struct ChildResult {
  ChildEnd end = ChildEnd::kNotStarted;
  int exit_code = -1;  // kExited: the exit code, 128 + signal when killed by one
  int error = 0;       // kNotStarted: errno
};

// Runs |program| (a full path) with |args|, standard input from /dev/null
// and its output appended to |log_path| (or /dev/null when empty). Ends
// the whole group with SIGKILL after |timeout_ms| or when |cancel| is set,
// and reaps the program before returning.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     int timeout_ms, const std::atomic<bool>* cancel,
                     const std::string& log_path = std::string());

// Full path of the executable |name| on $PATH, or empty.
std::string FindOnPath(const std::string& name);

}  // namespace tovu::tools

// Crash injection: runs a piece of the test in a forked child process and
// kills it (SIGKILL, no clean-up of any kind) after a given time, wherever
// it then is.
//
// The child starts as a copy of the calling thread only: call this while
// the test program runs no other threads of its own (services in other
// processes are fine). The child never runs the parent's exit handlers.
#pragma once

#include <functional>

namespace tovu::testing {

// Runs |body| in a child and kills it after |kill_after_ms| unless it ended
// before. False when no child could be made (or the system has no fork:
// the test should skip).
bool RunInChildKilledAfter(const std::function<void()>& body, int kill_after_ms);

}  // namespace tovu::testing

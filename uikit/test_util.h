// Helpers shared by uikit's tests.
#pragma once

#include <glib.h>

#include <functional>

namespace tovu::uikit::testing {

// Turns the main loop until |done| holds. The bound only guards against a
// hang; nothing is asserted about time.
inline bool RunUntil(const std::function<bool()>& done, int guard_ms = 30000) {
  gint64 end = g_get_monotonic_time() + gint64{guard_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
  return true;
}

}  // namespace tovu::uikit::testing

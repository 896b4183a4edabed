// Waiting in tests whose code runs on the GLib main loop (windows, pages).
#pragma once

#include <glib.h>

#include <functional>

namespace tovu::testing {

// Turns the default main context until |done| holds: everything that is
// ready, then a short pause when nothing was. False when it still does not
// hold after |guard_ms|; the bound only keeps a broken program from hanging
// a test, nothing is asserted about time.
inline bool RunUntil(const std::function<bool()>& done, int guard_ms = 30000) {
  const gint64 end = g_get_monotonic_time() + gint64{guard_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace tovu::testing

// The desktop's top-level windows as a recorder offers them: what the user
// sees (title, place and size on the screen), in stacking order.
//
// Thread: any; each call opens its own connection to the X display named
// by DISPLAY. Nothing throws; no display gives an empty list.
#pragma once

#include <string>
#include <vector>

namespace tovu::tools::record {

struct TopWindow {
  unsigned long id = 0;  // the X window, as window= takes it
  std::string title;     // UTF-8; windows without a title are left out
  int x = 0, y = 0;      // on the screen
  int width = 0, height = 0;
};

// Mapped top-level windows with a title, bottom first; those of the
// process |skip_pid| (this program's own, say; 0: none) are left out.
std::vector<TopWindow> ListTopWindows(long skip_pid);

// The topmost of |windows| (bottom first) holding the point, or null.
const TopWindow* WindowAt(const std::vector<TopWindow>& windows, int x, int y);

// "0x1e00007": how window= is written.
std::string WindowOption(unsigned long id);

}  // namespace tovu::tools::record

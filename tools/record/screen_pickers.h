// How a user shows Capturn what to record with the mouse: a rectangle
// dragged on a full-screen, dimmed picture of the screen (a click there
// picks the window under it instead), or a window chosen from the list of
// the desktop's windows. The choice fills the page's area= or window=
// option (option_picker.h); the other one is emptied.
//
// Thread: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "tools/record/window_list.h"

namespace tovu::tools::record {

struct ScreenPick {
  enum Kind { kCancelled, kArea, kWindow } kind = kCancelled;
  int x = 0, y = 0, width = 0, height = 0;  // kArea
  unsigned long window = 0;                 // kWindow
};

// Opens the overlay over the whole screen; |done| gets the user's answer
// once (Esc or the right button cancel). Returns the overlay's window
// (it goes away by itself).
GtkWidget* PickOnScreen(std::function<void(const ScreenPick&)> done);

// A dialog with the desktop's windows (title and size; this program's own
// left out); |done| gets the one chosen, nothing on cancel. Returns the
// dialog (it goes away by itself) and, in |list| when given, its list box,
// whose rows hold the windows in order.
GtkWidget* PickFromWindowList(GtkWindow* parent, std::function<void(const TopWindow&)> done,
                              GtkWidget** list = nullptr);

// Capturn's buttons beside record_screen's area= and window= options (once
// per process).
void AddScreenPickers();

}  // namespace tovu::tools::record

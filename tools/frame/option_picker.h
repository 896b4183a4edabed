// A button beside a module's option in the window that fills options by
// other means than typing: a rectangle drawn on the screen, a window chosen
// from a list. A program adds its pickers before its window is built; the
// module's page shows a button for each beside the option it names.
//
// Thread: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/frame/module.h"

namespace tovu::tools {

struct OptionPicker {
  std::string module;  // module id
  std::string option;  // the option the button sits beside
  std::string label;   // the button's words
  // Asks the user; calls |done| with the options to set (name -> value, by
  // headless names) when they chose, not at all when they cancelled. May
  // return before the user answers; |done| is safe to call after the page
  // is gone.
  std::function<void(GtkWindow* parent, std::function<void(const Options&)> done)> pick;
};

void AddOptionPicker(OptionPicker picker);

// The pickers added for |module|'s |option|, in the order added.
std::vector<const OptionPicker*> OptionPickersFor(const std::string& module, const std::string& option);

}  // namespace tovu::tools

#include "tools/frame/option_picker.h"

#include <deque>

namespace tovu::tools {

namespace {

// Pickers live as long as the program: pages keep pointers to them.
std::deque<OptionPicker>& Pickers() {
  static auto* pickers = new std::deque<OptionPicker>;
  return *pickers;
}

}  // namespace

void AddOptionPicker(OptionPicker picker) { Pickers().push_back(std::move(picker)); }

std::vector<const OptionPicker*> OptionPickersFor(const std::string& module, const std::string& option) {
  std::vector<const OptionPicker*> found;
  for (const OptionPicker& p : Pickers())
    if (p.module == module && p.option == option) found.push_back(&p);
  return found;
}

}  // namespace tovu::tools

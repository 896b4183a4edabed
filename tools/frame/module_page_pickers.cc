// The buttons beside options that programs fill by other means than typing
// (option_picker.h).
#include <cstdlib>

#include "tools/frame/module_page.h"
#include "tools/frame/option_picker.h"

namespace tovu::tools {

// Puts one button for each picker registered for this module's |option| into grid column 2 of
// |row|. When no picker is registered, nothing is attached.
void ModulePage::AttachPickers(GtkWidget* grid, const std::string& option, int row) {
  std::vector<const OptionPicker*> pickers = OptionPickersFor(entry_.spec->id, option);
  if (pickers.empty()) return;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  for (const OptionPicker* picker : pickers) {
    GtkWidget* button = gtk_button_new_with_label(picker->label.c_str());
    // The picker pointer rides on the button. This works because Pickers() keeps every picker in a
    // deque that is never freed.
    g_object_set_data(G_OBJECT(button), "picker", const_cast<OptionPicker*>(picker));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* b, gpointer data) {
      auto* page = static_cast<ModulePage*>(data);
      // Clicks are ignored while the module runs.
      if (page->running()) return;
      auto* picker = static_cast<const OptionPicker*>(g_object_get_data(G_OBJECT(b), "picker"));
      auto weak = page->weak_factory_.GetWeakPtr();
      // The done callback holds only a weak pointer, so choices that arrive after the page is gone
      // are dropped. Each chosen name/value pair then goes through SetOption.
      picker->pick(GTK_WINDOW(gtk_widget_get_toplevel(b)), [weak](const Options& chosen) {
        if (ModulePage* p = weak.get())
          for (const auto& [name, value] : chosen) p->SetOption(name, value);
      });
    }), this);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    // The option name is stored with each button, so picker_button returns the first button added
    // for that option.
    picker_buttons_.emplace_back(option, button);
  }
  gtk_grid_attach(GTK_GRID(grid), box, 2, row, 1, 1);
}

GtkWidget* ModulePage::picker_button(const std::string& name) const {
  for (const auto& [option, button] : picker_buttons_)
    if (option == name) return button;
  return nullptr;
}

// Sets every widget registered under |name|, according to its kind. A combo box is set by item id,
// a spin button through atof (text that is not a number gives 0), and an entry by its text.
// Widgets of any other kind are left unchanged.
void ModulePage::SetOption(const std::string& name, const std::string& value) {
  for (const auto& [option, w] : option_widgets_) {
    if (option != name) continue;
    if (GTK_IS_COMBO_BOX(w)) gtk_combo_box_set_active_id(GTK_COMBO_BOX(w), value.c_str());
    else if (GTK_IS_SPIN_BUTTON(w)) gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), std::atof(value.c_str()));
    else if (GTK_IS_ENTRY(w)) gtk_entry_set_text(GTK_ENTRY(w), value.c_str());
  }
}

}  // namespace tovu::tools

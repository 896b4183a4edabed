#include "uikit/testing/clicks.h"

#include <gtk/gtk.h>

namespace tovu::uikit::testing {

bool ClickControl(WindowImplBase& window, const std::string& name) {
  CControlUI* control = window.FindControl(name);
  if (!control || !GTK_IS_BUTTON(control->GetNativeWidget())) return false;
  gtk_button_clicked(GTK_BUTTON(control->GetNativeWidget()));
  return true;
}

bool ClickWindowItem(CMyMenuWnd& menu, const std::string& name) {
  GtkWidget* window = static_cast<GtkWidget*>(menu.GetMenuWindow());
  if (!window) return false;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* found = nullptr;
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* it = buttons; it && !found; it = it->next)
    if (name == gtk_widget_get_name(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
  g_list_free(buttons);
  if (!found) return false;
  gtk_button_clicked(GTK_BUTTON(found));
  return true;
}

}  // namespace tovu::uikit::testing

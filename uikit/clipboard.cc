#include "uikit/clipboard.h"

#include <gtk/gtk.h>

namespace tovu::uikit {

bool SetClipboardText(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  gtk_clipboard_store(clipboard);
  return true;
}

std::optional<std::string> GetClipboardText() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  gchar* text =
      gtk_clipboard_wait_for_text(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace tovu::uikit

/*
 * Gives the uninstaller window the skin's style sheet and makes a left press in the top
 * kTitleBarHeight pixels drag the frameless window. ApplyUninstallerLook installs the CSS provider
 * for the window's screen once per process, then connects OnPress to the window's button presses.
 */
#include "uninstaller/uninstall_skin.h"

#include <gtk/gtk.h>

namespace tovu::uninstaller {
namespace {

gboolean OnPress(GtkWidget* widget, GdkEventButton* event, gpointer) {
  // Double clicks, other buttons and presses below the title bar return FALSE, so other handlers
  // still receive them.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || event->y >= kTitleBarHeight)
    return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(widget), static_cast<gint>(event->button),
                             static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                             event->time);
  return TRUE;
}

}  // namespace

void ApplyUninstallerLook(void* native_window) {
  if (!native_window || !GTK_IS_WINDOW(native_window)) return;
  GtkWidget* window = GTK_WIDGET(native_window);
  // The provider is added to the screen, so later windows on that screen share it without loading
  // it again.
  static bool styled = false;
  if (!styled) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_resource(css, "/tovu/skin/style.css");
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                              GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    styled = true;
  }
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window, "button-press-event", G_CALLBACK(OnPress), nullptr);
}

}  // namespace tovu::uninstaller

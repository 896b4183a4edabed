/* The baseline of bench/hub_start.sh: the least a program can do to show a
 * page file with the same engine. One GTK window, one web view, the file
 * loaded; at load-finished it prints the wall-clock time and quits.
 *
 *   bare_webview <page file>
 *
 * Output: "load-finished-at-us <microseconds since the epoch>". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("load-finished-at-us %lld\n", (long long)g_get_real_time());
  fflush(stdout);
  gtk_main_quit();
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare_webview <page file>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 912, 720);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gchar *uri = g_filename_to_uri(argv[1], NULL, NULL);
  if (!uri) {
    fprintf(stderr, "not an absolute path: %s\n", argv[1]);
    return 2;
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Lockery.exe stand-in: the folder-encryption program a locked folder is
// handed to. Asks for the password of the folder given as the only
// parameter; the test password "tovu-test" opens the folder with the
// desktop's default handler. Nothing is encrypted: this only lets the open
// agent's hand-over be tried by hand.
#include <gtk/gtk.h>

#include <string>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  gtk_init(&argc, &argv);
  const std::string folder = argv[1];
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Lockery", nullptr, GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
      GTK_RESPONSE_OK, nullptr);
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(("Password for " + folder).c_str()));
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_widget_show_all(dialog);
  int code = 2;
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    if (std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "tovu-test") {
      GFile* file = g_file_new_for_path(folder.c_str());
      char* uri = g_file_get_uri(file);
      tovu::platform::ShellOpen(uri);
      g_free(uri);
      g_object_unref(file);
      code = 0;
      break;
    }
    gtk_entry_set_text(GTK_ENTRY(entry), "");
  }
  gtk_widget_destroy(dialog);
  return code;
}

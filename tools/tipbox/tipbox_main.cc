// Tipbox.exe: the message box that in-process libraries hand their few
// user-visible messages to. A library living in someone else's process
// (a file manager with its own toolkit) must not open windows there, so it
// starts this program instead.
//   Tipbox.exe [--caption=TEXT] [--error] TEXT
// Shows TEXT with an OK button and ends when the box is closed: 0 after OK
// or close, 2 for bad arguments or no display.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

int main(int argc, char** argv) {
  std::string caption;
  std::string text;
  bool error = false;
  bool have_text = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--caption=")) {
      caption = arg.substr(10);
    } else if (arg == "--error") {
      error = true;
    } else if (!have_text) {
      text = arg;
      have_text = true;
    } else {
      return 2;
    }
  }
  if (!have_text || !gtk_init_check(&argc, &argv)) return 2;
  // Messages are written with Windows line ends.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                             error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return 0;
}

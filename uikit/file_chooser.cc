#include "uikit/file_chooser.h"

#include <gtk/gtk.h>

#include <cctype>

#include "uikit/internal.h"
#include "uikit/uikit.h"

namespace tovu::uikit {
namespace {

struct PendingDialog {
  GtkFileChooserNative* dialog = nullptr;
  OpenFileDone done;
};

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      char* path = g_file_get_path(G_FILE(item->data));
      // Existing files only (a portal may hand back anything it was told).
      if (path && g_file_test(path, G_FILE_TEST_IS_REGULAR)) chosen->push_back(path);
      g_free(path);
    }
    g_slist_free_full(files, g_object_unref);
  }
  OpenFileDone done = std::move(pending->done);
  g_object_unref(pending->dialog);
  delete pending;
  if (done) done(std::move(chosen));
}

}  // namespace

std::string CaseInsensitivePattern(const std::string& pattern) {
  std::string out;
  for (unsigned char c : pattern) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void ShowOpenFileDialog(Hwnd owner, const OpenFileOptions& options, OpenFileDone done) {
  if (!IsUiKitReady()) {
    if (done) done(std::nullopt);
    return;
  }
  GtkWindow* parent = nullptr;
  if (WindowImplBase* window = WindowImplBase::FromHWND(owner))
    parent = static_cast<GtkWindow*>(window->GetNativeWindow());
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    size_t start = 0;
    while (start <= f.patterns.size()) {
      size_t end = f.patterns.find(';', start);
      if (end == std::string::npos) end = f.patterns.size();
      const std::string one = Trim(f.patterns.substr(start, end - start));
      if (!one.empty()) gtk_file_filter_add_pattern(filter, CaseInsensitivePattern(one).c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingDialog{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tovu::uikit

// The desktop's open-file dialog. On GTK it is the native chooser, which
// goes through the desktop portal when one runs and is GTK's own dialog
// otherwise. Files must exist; several may be chosen when asked.
//
// Threads: UI thread. The kit must be initialised (InitUiKit); without a
// display the dialog is not shown and |done| gets nullopt at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uikit/window_impl_base.h"

namespace tovu::uikit {

struct FileFilter {
  std::string name;      // UTF-8
  std::string patterns;  // "*.jpg;*.png"; blanks around a pattern are ignored
};

struct OpenFileOptions {
  std::string title;  // UTF-8
  std::vector<FileFilter> filters;
  bool multiple = false;
};

// Chosen files (absolute native paths, the dialog's order), or nullopt when
// the dialog was cancelled or closed.
using OpenFileDone = std::function<void(std::optional<std::vector<std::string>>)>;

// Shows the dialog modal over |owner| (a window of this process, or 0) and
// returns; |done| runs once, from the UI loop, when the dialog has closed.
// Patterns match letters in either case, as the suite's users expect of
// file-name patterns.
void ShowOpenFileDialog(Hwnd owner, const OpenFileOptions& options, OpenFileDone done);

// "*.jpg" -> "*.[jJ][pP][gG]": a pattern that matches letters in either case.
std::string CaseInsensitivePattern(const std::string& pattern);

}  // namespace tovu::uikit

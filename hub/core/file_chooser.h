// The open-file dialog as the hub's code sees it, free of any toolkit: the
// main window shows the desktop's dialog (uikit/file_chooser.h), and a test
// hands the window a stand-in (CMainWnd::SetFileChooser).
//
// Threads: thread 0. Ownership: whoever installs a chooser keeps it alive
// while it is installed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovu::hub {

struct FileChooserFilter {
  std::string name;      // shown to the user, UTF-8
  std::string patterns;  // "*.jpg;*.png": ';'-separated, blanks around ignored
};

struct FileChooserRequest {
  std::string title;  // UTF-8
  std::vector<FileChooserFilter> filters;
  bool multiple = false;  // several files may be chosen
};

// The chosen files (native absolute paths of existing files, in the
// dialog's order), or nullopt when the user cancelled.
using FileChooserDone = std::function<void(std::optional<std::vector<std::string>>)>;

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Shows the dialog modal over the main window and returns; |done| runs
  // once on thread 0 when the dialog has closed (later, or before return
  // when no dialog can be shown: with nullopt).
  virtual void ChooseFiles(const FileChooserRequest& request, FileChooserDone done) = 0;
};

}  // namespace tovu::hub

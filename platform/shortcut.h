// Shortcuts to programs. On Linux a shortcut is a desktop entry (.desktop
// file) in the desktop or programs folder (paths.h); its target is the
// program named first in its Exec line.
//
// Functions are thread-safe and do not throw; |error| is optional.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovu::platform {

// The file name ending of a shortcut on this system.
inline constexpr char kShortcutSuffix[] = ".desktop";

struct Shortcut {
  std::string name;            // shown name
  std::string target;          // absolute path of the program
  std::string arguments;       // a command-line text (split as process.h says)
  std::string icon;            // icon path or name; may be empty
  std::string working_folder;  // may be empty
};

// Writes |shortcut| to |path| (replacing the file), mode 0755 so desktops
// treat it as a trusted launcher.
bool WriteShortcut(const std::string& path, const Shortcut& shortcut,
                   std::string* error = nullptr);

// Reads a desktop entry back; the arguments come back as a command-line text.
std::optional<Shortcut> ReadShortcut(const std::string& path);
// The target program of the shortcut at |path|, or std::nullopt when it is
// not a readable desktop entry with an Exec line.
std::optional<std::string> ReadShortcutTarget(const std::string& path);

// Deletes the shortcut file; true when it is gone afterwards.
bool DeleteShortcut(const std::string& path);

// Desktop-entry quoting of one Exec word, and splitting of an Exec value
// (field codes such as %f dropped, "%%" read as "%").
std::string QuoteExecWord(const std::string& word);
std::optional<std::vector<std::string>> SplitExec(const std::string& exec);

}  // namespace tovu::platform

// "exit.ini" in the installation folder: what closing the main window does,
// and the window's last size.
//
//   [MainPanel]  ExitMainWndOrMini  1: closing quits; 0 (default): hides to
//                                   the tray
//                RemindExitMiniWnd  1 (default): ask on every close; 0: act
//   [StartSize]  width, height      window size in pixels (read at start-up)
//                max                "1" when the window was maximised
//   [exit]       release_after      seconds the window stays hidden in the
//                                   tray before its page is released (60;
//                                   0 or less: never)
//
// The [MainPanel] values are written as narrow text and [StartSize] through
// the UTF-16 profile calls; both land in the file's own encoding, so a file
// the hub creates stays plain text that any of its readers understands.
//
// Threads: any; the INI layer locks its writes across processes. Errors: a
// missing or unreadable file reads as the defaults; writes return false.
#pragma once

#include <string>

namespace tovu::hub {

inline constexpr char kExitSettingsFile[] = "exit.ini";

struct CloseSettings {
  bool quits = false;   // ExitMainWndOrMini != 0
  bool remind = true;   // RemindExitMiniWnd != 0
};

inline constexpr int kDefaultReleaseAfterSeconds = 60;

// Read each time the window is hidden.
int ReadReleaseAfterSeconds(const std::string& install_folder);

// Read afresh on every close request and whenever the prompt opens.
CloseSettings ReadCloseSettings(const std::string& install_folder);

// What the exit-or-minimise prompt saves on confirm.
bool SaveCloseSettings(const std::string& install_folder, const CloseSettings& settings);

// Written on every close request, before anything is asked.
bool SaveStartSize(const std::string& install_folder, int width, int height, bool maximised);

}  // namespace tovu::hub

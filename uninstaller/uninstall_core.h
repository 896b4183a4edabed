// The removal procedure of Unwinder.exe, without any window.
//
// Safety contract: nothing outside the installation folder is deleted.
// CheckSuiteFolder refuses a folder that is not plainly the suite's (relative,
// holding "." or ".." elements, a link, "/", the home folder or a folder above
// it, or one without a regular file "Velmora.exe"); DeleteInstallation checks
// it again itself. Links inside the folder are removed as links, never
// followed; no path is trimmed or altered.
//
// Threads: RunRemoval runs on the caller's thread (the worker thread of the
// window, or the main thread of --silent) and reports progress through the
// callback on that thread. Nothing throws; failures are passed over.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::uninstaller {

inline constexpr char kWindowClass[] = "TOVUUNINSTALL";
inline constexpr char kWindowTitle[] = "Tovu处理中心";
inline constexpr char kMarkerFile[] = "kwyuuox.txt";
inline constexpr char kPluginList[] = "installplugin.ini";
inline constexpr char kUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovu中心";
inline constexpr char kInfoKey[] = "Software\\TOVUINFO";
inline constexpr char kShortcutFolderName[] = "Tovu中心";
// The desktop shortcut file name (with the system's shortcut suffix).
std::string DesktopShortcutName();

// Labels of a progress value p (clamped to at most 100): "%.0f%%",
// "正在卸载%.0f%%..." and the bar value (integer part).
double ClampProgress(double p);
std::string PercentLabel(double p);
std::string ProgressLabel(double p);
int ProgressBarValue(double p);
// 4 + 95 * i / n, the step after file i of n.
double FileStepProgress(size_t i, size_t n);

// True when |folder| (no trailing separator needed) may be deleted as the
// suite's installation; else false with the reason in |why|.
bool CheckSuiteFolder(const std::string& folder, std::string* why = nullptr);

// The window's words for a refusal: nothing was removed, and why.
std::string RefusalText(const std::string& why);

// What one run removes, decided from the uninstaller's own folder and the
// registered InstallPath (with its trailing separator):
// - its own folder when that is InstallPath (the registered installation:
//   shortcuts, registry keys and the context-menu servers go too);
// - its own folder alone when it holds the hub and the account service
//   ("Velmora.exe", "Brisvane.exe") but another
//   installation took InstallPath (that one's keys and shortcuts stay, and
//   only programs running from this folder are stopped);
// - InstallPath when "Velmora.exe", "Brisvane.exe" and "Sentrel.exe" exist
//   there (run from elsewhere);
// - else nothing: |refusal| says why.
struct RemovalTarget {
  std::string folder;       // without trailing separator; empty when refused
  bool registered = false;  // the installation InstallPath names
  std::string refusal;
};
RemovalTarget ChooseTarget(const std::string& own_folder,
                           const std::string& install_path_value);

// Program file names of the plug-in list: every value of every section, the
// part after its first backslash (the whole value when there is none).
std::vector<std::string> PluginProgramNames(const std::string& ini_path);

// A shortcut is the suite's when its target is a "Velmora.exe" inside a
// folder named "TovuSoft" (at any depth).
bool IsSuiteShortcutTarget(const std::string& target);

struct RemovalOptions {
  std::string install_folder;  // without trailing separator
  // The installation InstallPath names. When false only the folder and the
  // programs running from it go: shortcuts, registry keys and context-menu
  // servers belong to the installation that took InstallPath.
  bool registered = true;
  // Waiting time for the unregister commands before the folder goes.
  int unregister_wait_ms = 10000;
};

using ProgressFn = std::function<void(double)>;

// Deletes the installation folder (file steps report 4 + 95·i/N, the end
// 100) relative to open folder descriptors, following no link
// (platform/remove_tree.h); read-only sub-folders are made writable first.
// Files that cannot be deleted are moved to the temporary folder as
// "<random><i>.del" and listed for deletion at the next start. False (and
// nothing deleted) when CheckSuiteFolder refuses. |after_listing| is a fault
// seam for tests (runs between the listing and the removal).
bool DeleteInstallation(const std::string& folder, const ProgressFn& progress,
                        std::string* why = nullptr,
                        const std::function<void()>& after_listing = nullptr);

// Removes shortcuts: the desktop shortcut, every file directly in the
// applications-menu folder "Tovu中心", desktop files naming "Tovu" whose
// target is the suite's, then the menu folder when empty.
void RemoveShortcuts(const std::string& desktop, const std::string& programs);

// The suite's own data outside the installation folder: the cache folder
// ($XDG_CACHE_HOME/TovuSoft: downloads, the web engine's cache), the web
// engine's data ($XDG_DATA_HOME/TovuSoft/webkit), the account data folder
// ($XDG_DATA_HOME/TovuSoft/TOVU), the configuration folder with the registry
// store ($XDG_CONFIG_HOME/TovuSoft), and the folders earlier versions' web
// engine named after the programs that show pages
// ($XDG_CACHE_HOME/Velmora.exe, $XDG_DATA_HOME/Velmora.exe, the same for
// Brisvane.exe and Brisvane2.exe).
std::vector<std::string> SuiteDataFolders();

// Removes those folders (each only when it is a real folder, never through
// a link, relative to folder descriptors) and then $XDG_DATA_HOME/TovuSoft
// when that is empty. The runtime folder is left alone: it holds the
// sockets of programs still running and goes with the session. Entries of
// the restart list survive the removal of the registry store.
void RemoveSuiteData();

// The whole procedure (steps 1..10), then, for the registered installation,
// RemoveSuiteData. False when the folder was refused (no
// step has run then).
bool RunRemoval(const RemovalOptions& options, const ProgressFn& progress,
                std::string* why = nullptr);

}  // namespace tovu::uninstaller

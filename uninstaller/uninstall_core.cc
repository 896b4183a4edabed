/*
 * Removes an installation of the suite, step by step. `ChooseTarget` picks the folder and whether
 * it is the registered one, and `CheckSuiteFolder` guards every deletion. `RunRemoval` drives the
 * sequence: stop programs running from the folder, then, only for the registered installation,
 * remove shortcuts, registry keys and COM server registrations. It then removes the local service
 * units, deletes the folder through `DeleteInstallation` and finally deletes the per-user data.
 * Progress is reported as 1 to 4 for the early steps, then 4 to 99 across the file deletion, then
 * 100.
 */
#include "uninstaller/uninstall_core.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/ini_profile.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/pending_delete.h"
#include "platform/process.h"
#include "platform/remove_tree.h"
#include "platform/registry.h"
#include "platform/shortcut.h"

namespace tovu::uninstaller {
namespace fs = std::filesystem;

namespace {

// Stopped on every removal in addition to the plugin list. `StopProgram` limits each one to
// processes running from the folder being removed.
constexpr const char* kAlwaysStopped[] = {"Velmora.exe", "Brisvane.exe", "Brisvane2.exe",
                                          "Sentrel.exe", "Sentrel2.exe", "tovu-service"};
// The local web service's per-user units, as the installer writes them.
constexpr const char* kServiceUnits[] = {"tovu-service.socket", "tovu-service.service"};
// A unit file is treated as the suite's only if its text contains this description.
constexpr char kServiceUnitMarker[] = "Tovu中心 local web service";
// Relative to the installation folder, in the stored form.
constexpr const char kComServers[] =
    "record_tools\\screen-capture-recorder.dll?record_tools\\audio_sniffer.dll?"
    "Menuvine.dll?Menuvine64.dll";

// Uses `symlink_status`, so it looks at the link itself. A missing path or an error counts as not
// a link.
bool IsLink(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// Whether |inner| is |outer| or lies below it (both lexically normal).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // An empty component comes from a trailing separator on `outer`. Skipping it makes "/a/b/"
    // contain "/a/b/c" just as "/a/b" does.
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Only programs running from below the folder that goes: another
// installation's programs of the same names stay.
void StopProgram(const std::string& name, const std::string& folder) {
  // An empty name, for example from a plugin entry with an empty value, stops nothing.
  if (!name.empty()) platform::TerminateProcessesIn(folder, name);
}

}  // namespace

std::string DesktopShortcutName() {
  return std::string(kShortcutFolderName) + platform::kShortcutSuffix;
}

// Only values above 100 are lowered to 100. Smaller values, including negative ones, pass
// unchanged.
double ClampProgress(double p) { return p > 100 ? 100 : p; }

std::string PercentLabel(double p) {
  char buf[32];
  // Rounds to whole percent. For example, 120 becomes "100%" and 51.4 becomes "51%".
  std::snprintf(buf, sizeof buf, "%.0f%%", ClampProgress(p));
  return buf;
}

std::string ProgressLabel(double p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "正在卸载%.0f%%...", ClampProgress(p));
  return buf;
}

// The cast truncates, so 51.9 gives 51.
int ProgressBarValue(double p) { return static_cast<int>(ClampProgress(p)); }

double FileStepProgress(size_t i, size_t n) {
  // Maps file `i` of `n` onto the range from 4 to 99. For example, 5 of 10 gives 4 + 47.5 = 51.5,
  // and 10 of 10 gives 99. With no files the value stays at 4.
  return n == 0 ? 4 : 4 + 95.0 * static_cast<double>(i) / static_cast<double>(n);
}

// Returns false and fills `why`, if it is not null, for any folder that is unsafe to delete. It
// checks, in order: relative paths, `.`/`..` parts, roots, home or its ancestors (by lexical and
// resolved path), a link, a non-folder, or a folder without the expected program file.
bool CheckSuiteFolder(const std::string& folder, std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = std::string(reason) + ": " + folder;
    return false;
  };
  fs::path p(folder);
  if (folder.empty() || !p.is_absolute()) return refuse("not an absolute path");
  for (const auto& part : p) {
    // Any "." or ".." component is refused outright, before normalising, rather than resolved.
    if (part == "." || part == "..") return refuse("path with . or ..");
  }
  fs::path normal = p.lexically_normal();
  // "/opt/x/" normalises to a path with an empty file name, so the parent step turns it into
  // "/opt/x" for the comparisons below.
  if (normal.has_filename() == false) normal = normal.parent_path();
  if (normal == normal.root_path()) return refuse("a file system root");
  std::string home = platform::HomeFolder();
  if (!home.empty()) {
    fs::path h = fs::path(home).lexically_normal();
    std::error_code ec;
    fs::path real_home = fs::weakly_canonical(h, ec);
    // `IsWithin(home, folder)` is true when the folder is home or an ancestor of it. For example,
    // "/home" with home "/home/u" is refused.
    if (IsWithin(h, normal) || (!ec && IsWithin(real_home, normal)))
      return refuse("the home folder or a folder above it");
  }
  std::error_code ec;
  // The folder resolved through links, so a path that leads to home or to the root through links
  // is refused as well.
  fs::path real = fs::weakly_canonical(normal, ec);
  if (!ec && !home.empty()) {
    fs::path real_home = fs::weakly_canonical(fs::path(home), ec);
    if (!ec && IsWithin(real_home, real)) return refuse("the home folder or a folder above it");
  }
  if (!ec && real == real.root_path()) return refuse("a file system root");
  // The folder must not itself be a link, and `symlink_status` keeps the folder check below from
  // following one.
  if (IsLink(normal)) return refuse("a link");
  if (!fs::is_directory(fs::symlink_status(normal, ec))) return refuse("not a folder");
  // The program file must be a regular file itself. A link with that name does not count.
  if (!fs::is_regular_file(fs::symlink_status(normal / "Velmora.exe", ec)))
    return refuse("no Velmora.exe in the folder");
  return true;
}

namespace {

// What every installation holds: the hub and the account service.
constexpr const char* kOwnFolderPrograms[] = {"Velmora.exe", "Brisvane.exe"};
// The start rule's three programs under InstallPath.
constexpr const char* kRegisteredPrograms[] = {"Velmora.exe", "Brisvane.exe", "Sentrel.exe"};

// True only if every listed name is a regular file directly in the folder, links excluded.
template <size_t N>
bool HoldsPrograms(const std::string& folder, const char* const (&names)[N]) {
  std::error_code ec;
  for (const char* name : names) {
    if (!fs::is_regular_file(fs::symlink_status(platform::JoinPath(folder, name), ec)))
      return false;
  }
  return true;
}

std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string RefusalText(const std::string& why) {
  return "未卸载，没有删除任何文件：\n" + why;
}

// Picks the first match in this order: the own folder equals `InstallPath`, then the own folder
// holds both programs (as unregistered), then the registered folder holds all three. Otherwise it
// sets `refusal` and leaves the folder empty.
RemovalTarget ChooseTarget(const std::string& own_folder,
                           const std::string& install_path_value) {
  RemovalTarget target;
  const std::string own = WithoutTrailingSeparator(own_folder);
  const std::string registered = WithoutTrailingSeparator(install_path_value);
  // An empty `InstallPath` never counts as equal, so an empty own folder cannot match it.
  if (!registered.empty() && own == registered) {
    target.folder = own;
    target.registered = true;
  } else if (HoldsPrograms(own, kOwnFolderPrograms)) {
    target.folder = own;
    target.registered = false;
  } else if (!registered.empty() && HoldsPrograms(registered, kRegisteredPrograms)) {
    target.folder = registered;
    target.registered = true;
  } else {
    target.refusal = "no installation of the suite here (" + own + ") nor at InstallPath (" +
                     (registered.empty() ? std::string("not set") : registered) + ")";
  }
  return target;
}

// Collects the value of every key in every section of the plugin list, in file order.
std::vector<std::string> PluginProgramNames(const std::string& ini_path) {
  std::vector<std::string> names;
  for (const auto& section : GetProfileSectionNames(ini_path)) {
    for (const auto& [key, value] : GetProfileSection(section, ini_path)) {
      std::u16string v = value;
      // Drops everything up to the first backslash. For example, "plugins\a.exe" gives "a.exe".
      // Values without a backslash stay whole.
      if (auto slash = v.find(u'\\'); slash != std::u16string::npos) v = v.substr(slash + 1);
      names.push_back(Utf16ToUtf8(v));
    }
  }
  return names;
}

// A shortcut belongs to the suite if it runs the expected program file and any folder above it is
// named "TovuSoft". For example, "/opt/TovuSoft/app/Velmora.exe" matches.
bool IsSuiteShortcutTarget(const std::string& target) {
  fs::path p(target);
  if (p.filename() != "Velmora.exe") return false;
  // Walks up until only the root is left, so the root itself is never compared.
  for (fs::path dir = p.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (dir.filename() == "TovuSoft") return true;
  }
  return false;
}

// Runs `CheckSuiteFolder` again itself, so this function is guarded even when called directly. The
// result reflects only that check, because the tree removal's outcome is not returned.
bool DeleteInstallation(const std::string& folder, const ProgressFn& progress,
                        std::string* why, const std::function<void()>& after_listing) {
  if (!CheckSuiteFolder(folder, why)) return false;
  fs::path root = fs::path(folder).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();
  // Every step is relative to an open folder and follows no link, so a
  // sub-folder swapped for a link while this runs leads nowhere outside.
  platform::RemoveTreeOptions options;
  options.after_listing = after_listing;
  options.file_done = [&](size_t i, size_t n) {
    if (progress) progress(FileStepProgress(i, n));
  };
  // Each removed entry reports progress through `FileStepProgress`. The `after_listing` callback
  // is handed to `RemoveTree` unchanged.
  platform::RemoveTree(root.string(), options);
  if (progress) progress(100);
  return true;
}

// Removes the desktop shortcut and other desktop shortcuts only when their target passes
// `IsSuiteShortcutTarget`. It empties the programs-menu folder of files and links.
void RemoveShortcuts(const std::string& desktop, const std::string& programs) {
  std::error_code ec;
  if (!desktop.empty()) {
    fs::path own = fs::path(desktop) / DesktopShortcutName();
    if (auto target = platform::ReadShortcutTarget(own.string());
        target && IsSuiteShortcutTarget(*target)) {
      fs::remove(own, ec);
    }
  }
  fs::path menu = fs::path(programs) / kShortcutFolderName;
  if (!programs.empty() && !IsLink(menu) && fs::is_directory(menu, ec)) {
    for (const auto& entry : fs::directory_iterator(menu, ec)) {
      std::error_code e;
      // Removes files, and links even when they point to folders. Real sub-folders are left alone,
      // which then keeps the menu folder from being removed.
      if (!entry.is_directory(e) || entry.is_symlink(e)) fs::remove(entry.path(), e);
    }
    fs::remove(menu, ec);  // only when empty
  }
  if (!desktop.empty() && fs::is_directory(desktop, ec)) {
    for (const auto& entry : fs::directory_iterator(desktop, ec)) {
      std::string name = entry.path().filename().string();
      // Only desktop entries whose name contains "Tovu" and ends with the shortcut suffix have
      // their target read.
      if (name.find("Tovu") == std::string::npos) continue;
      if (!name.ends_with(platform::kShortcutSuffix)) continue;
      auto target = platform::ReadShortcutTarget(entry.path().string());
      if (target && IsSuiteShortcutTarget(*target)) {
        std::error_code e;
        fs::remove(entry.path(), e);
      }
    }
  }
}

// The user's service manager forgets the local web service, and its units
// go (only files that are ours: they carry the installer's description).
// Without a service manager the files are simply removed.
void RemoveLocalServiceUnits() {
  const std::string units = platform::UserServiceUnitFolder();
  std::vector<std::string> ours;
  for (const char* unit : kServiceUnits) {
    const std::string path = platform::JoinPath(units, unit);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // A unit file that is missing or unreadable yields empty text and is not counted as ours.
    if (text.str().find(kServiceUnitMarker) != std::string::npos) ours.push_back(path);
  }
  if (ours.empty()) return;
  // Only a session whose user service manager listens is told (else
  // systemctl just complains on the console).
  std::error_code ec;
  if (platform::UserServiceManagerListens() && !platform::FindProgram("systemctl").empty()) {
    auto p = platform::StartProgram(
        "systemctl", "--user disable --now tovu-service.socket tovu-service.service");
    // Waits at most 30 seconds. The unit files are removed afterwards whether or not systemctl
    // finished.
    if (p) p->Wait(30000);
  }
  for (const std::string& path : ours) fs::remove(path, ec);
}

// The order matters: `RemoveSuiteData` treats the last entry, the configuration folder,
// separately.
std::vector<std::string> SuiteDataFolders() {
  const std::string cache = platform::UserCacheFolder();
  const std::string data = platform::UserDataFolder();
  std::vector<std::string> folders = {
      platform::JoinPath(cache, "TovuSoft"),
      platform::JoinPath(data, "TovuSoft/webkit"),
      platform::JoinPath(data, "TovuSoft/TOVU"),
      // The local web service's data and certificates.
      platform::JoinPath(data, "TovuSoft/service"),
      platform::JoinPath(data, "TovuSoft/certs"),
  };
  for (const char* program : {"Velmora.exe", "Brisvane.exe", "Brisvane2.exe"}) {
    folders.push_back(platform::JoinPath(cache, program));
    folders.push_back(platform::JoinPath(data, program));
  }
  // Last: the registry store holds the restart list until the end.
  folders.push_back(platform::ConfigFolder());
  return folders;
}

void RemoveSuiteData() {
  const std::vector<std::string> folders = SuiteDataFolders();
  // Only real folders are removed. A link at one of these paths is left in place.
  auto remove = [](const std::string& folder) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec))) platform::RemoveTree(folder);
  };
  // Every folder except the last. The configuration folder waits until the pending-delete list has
  // been read.
  for (size_t i = 0; i + 1 < folders.size(); ++i) remove(folders[i]);
  std::error_code ec;
  const fs::path state = fs::path(platform::UserDataFolder()) / "TovuSoft";
  // The two state files are removed first so the TovuSoft data folder can be removed if nothing
  // else is left in it.
  for (const char* file : {"service.log", "service.ready"}) fs::remove(state / file, ec);
  fs::remove(state, ec);  // only when empty
  // The registry store goes with the configuration folder; what still waits
  // for deletion at restart is listed again afterwards.
  const std::vector<std::string> pending = platform::PendingDeletes();
  remove(folders.back());
  for (const std::string& path : pending) {
    // Only paths that still exist are scheduled again, so entries that disappeared meanwhile are
    // dropped.
    if (fs::exists(fs::symlink_status(path, ec))) platform::ScheduleDeleteAtRestart(path);
  }
}

// The folder check comes first, so nothing is stopped or changed for a refused folder.
bool RunRemoval(const RemovalOptions& options, const ProgressFn& progress, std::string* why) {
  if (!CheckSuiteFolder(options.install_folder, why)) return false;
  const std::string& folder = options.install_folder;
  auto report = [&](double p) { if (progress) progress(p); };

  // Plugins named in the plugin list are stopped before the fixed list, in both cases only
  // processes running from this folder.
  for (const auto& name : PluginProgramNames(platform::JoinPath(folder, kPluginList)))
    StopProgram(name, folder);
  for (const char* name : kAlwaysStopped) StopProgram(name, folder);
  report(1);
  if (!options.registered) {
    // Another installation took InstallPath: its shortcuts, keys and
    // context-menu registration stay.
    report(4);
    return DeleteInstallation(folder, progress, why);
  }

  RemoveShortcuts(platform::DesktopFolder(), platform::ProgramsFolder());
  report(2);

  platform::RegDeleteKey(platform::RegHive::kCurrentUser, kInfoKey);
  platform::RegDeleteKey(platform::RegHive::kCurrentUser, kUninstallKey);
  report(3);

  // The servers must still be there while they unregister, so the folder is
  // deleted only after these commands end (or the wait runs out).
  std::vector<platform::Process> unregistering;
  std::string regsvr = platform::JoinPath(folder, "regsvr32.exe");
  std::string list = kComServers;
  // Splits the list at '?'. The `<=` lets the part after the last '?' be handled, and `end + 1`
  // past the size ends the loop. The four entries give four candidates.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find('?', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = platform::StoredPathToNative(list.substr(start, end - start));
    std::string dll = platform::JoinPath(folder, entry);
    std::error_code ec;
    // A server is unregistered only if its file and regsvr32.exe are both in the folder. All
    // commands start before any wait.
    if (fs::is_regular_file(dll, ec) && fs::exists(regsvr, ec)) {
      auto p = platform::StartProgram(regsvr, "/s /u " + platform::QuoteArgument(dll), folder);
      if (p) unregistering.push_back(std::move(*p));
    }
    start = end + 1;
  }
  // Each wait is bounded separately by `unregister_wait_ms`.
  for (auto& p : unregistering) p.Wait(options.unregister_wait_ms);
  report(4);

  RemoveLocalServiceUnits();
  // The service units go before the folder is deleted. The per-user data goes only after the
  // folder deletion passes its check.
  if (!DeleteInstallation(folder, progress, why)) return false;
  RemoveSuiteData();
  return true;
}

}  // namespace tovu::uninstaller

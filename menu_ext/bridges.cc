/*
 * Builds and tracks the per-user file-manager bridges. BridgeFiles assembles two Python extensions
 * from the template and one Dolphin desktop entry per eligible menu entry, each tagged with
 * kBridgeMarker. InstallBridges writes them and records the written paths and the description
 * file's stamp under one registry key. RefreshBridges compares that stamp and reinstalls when it
 * changed. RemoveBridges deletes only listed paths that still carry the marker, then clears the
 * key.
 */
#include "menu_ext/bridges.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include "menu_ext/bridge_sources.h"
#include "menu_ext/menu_model.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tovu::menu_ext {
namespace {

using platform::RegHive;

constexpr char kManifestKey[] = "Software\\TovuSoft\\Menuvine";
constexpr char kManifestValue[] = "BridgeFiles";
constexpr char kStampValue[] = "MissionStamp";

// |folder| ends with its separator, so "icon" is appended directly to it.
std::string MissionJsonPath(const std::string& folder) {
  return platform::JoinPath(folder + "icon", "Mission.json");
}

// "<modification time in ns>:<size>", or "missing".
std::string FileStamp(const std::string& path) {
  // The stamp changes whenever the file's size or nanosecond modification time does. A failed stat
  // gives "missing", so a description file that appears or disappears also counts as a change.
  GStatBuf st;
  if (g_stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                        st.st_mtim.tv_nsec) +
         ":" + std::to_string(static_cast<long long>(st.st_size));
}

// The search resumes after the inserted text, so a replacement that itself contains |from| is not
// expanded again.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// A Python string literal holding |text| exactly.
std::string PythonLiteral(const std::string& text) {
  // Single-quoted form: backslashes and quotes get a backslash, and control bytes become \xNN
  // escapes. For example, a'b plus a newline becomes 'a\'b\x0a'. Bytes of 0x80 and above pass
  // unchanged, so UTF-8 paths stay intact.
  std::string out = "'";
  for (unsigned char c : text) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// A desktop-entry string value: escapes of the file format.
std::string DesktopValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Only the backslash and three control characters get escapes. Other characters, including
    // ';', pass through.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// One Exec argument, quoted by the desktop-entry rules (before the string
// escapes of DesktopValue).
std::string ExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Example: a path a\b$ becomes "a\\b\$". DesktopValue then doubles each backslash again,
    // because the format removes string escapes before it splits Exec arguments.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Only the first 4096 bytes are searched, so the marker must sit near the top, as the generated
// files place it. An unreadable or missing file counts as not ours.
bool IsOurs(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head.find(kBridgeMarker) != std::string::npos;
}

bool WriteBridge(const BridgeFile& file, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A path that exists but lacks the marker is left alone. A stat error counts as absent.
  if (fs::exists(file.path, ec) && !IsOurs(file.path)) {
    if (error) *error = "not replacing a file of the user: " + file.path;
    return false;
  }
  const std::string folder = fs::path(file.path).parent_path().string();
  if (!platform::MakeFolders(folder)) {
    if (error) *error = "cannot create " + folder;
    return false;
  }
  // Writing to a sibling .tmp file and renaming it means the file manager never reads a
  // half-written bridge.
  const std::string temp = file.path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << file.contents;
    if (!out) {
      if (error) *error = "cannot write " + temp;
      return false;
    }
  }
  // Service menus get mode 0755 and Python extensions 0644. A permissions error is not reported;
  // only the rename's outcome decides the result.
  fs::permissions(temp,
                  file.executable ? fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec
                                  : fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read,
                  ec);
  fs::rename(temp, file.path, ec);
  if (ec) {
    if (error) *error = "cannot place " + file.path;
    return false;
  }
  return true;
}

// Collects each run of '.' followed by letters, digits, '_' or '-', in lower case. For example,
// ".PDF; .tar.gz" yields ".pdf", ".tar" and ".gz". A lone '.' yields nothing.
std::vector<std::string> ExtensionsOf(const std::string& format) {
  std::vector<std::string> out;
  const std::string lower = LowerText(format);
  for (size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] != '.') continue;
    size_t j = i + 1;
    while (j < lower.size() && (g_ascii_isalnum(lower[j]) || lower[j] == '_' || lower[j] == '-'))
      ++j;
    if (j > i + 1) out.push_back(lower.substr(i, j - i));
  }
  return out;
}

}  // namespace

std::string PythonBridgeSource(const std::string& module, const std::string& version,
                               const std::string& library_path) {
  // Only the library path is quoted as a Python literal. Module and version are inserted as they
  // stand.
  std::string source = kPythonBridgeTemplate;
  ReplaceAll(&source, "@@MODULE@@", module);
  ReplaceAll(&source, "@@VERSION@@", version);
  ReplaceAll(&source, "@@LIBRARY@@", PythonLiteral(library_path));
  return source;
}

std::vector<std::string> MimeTypesOfFormat(const std::string& format) {
  std::set<std::string> types;
  for (const std::string& ext : ExtensionsOf(format)) {
    gboolean uncertain = FALSE;
    // The guess uses a made-up name such as "file.pdf" and no content, so only the extension's
    // glob decides the type. The uncertain flag is ignored.
    gchar* type = g_content_type_guess(("file" + ext).c_str(), nullptr, 0, &uncertain);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    // "Uncertain" also when several globs name one type under its aliases
    // (office suites add such globs); an unknown extension gives the
    // generic type.
    if (mime && std::string(mime) != "application/octet-stream") types.insert(mime);
    g_free(mime);
    g_free(type);
  }
  // The set gives the result in sorted order with duplicates removed.
  return {types.begin(), types.end()};
}

std::vector<BridgeFile> DolphinServiceMenus(const std::string& mission_json,
                                            const std::string& program_path,
                                            const std::string& icon_folder,
                                            const std::string& target_folder) {
  std::vector<BridgeFile> files;
  MenuTables tables;
  // An empty extension occurs in every format: all entries.
  if (!LoadModelFile(mission_json, "", &tables)) return files;
  // Counts only the files actually emitted, so the names run menuvine-000, menuvine-001 and so on,
  // without gaps, in tree order.
  int n = 0;
  auto add = [&](const MenuEntry& entry, const MenuEntry* parent) {
    // Entries without a title or command are skipped, as are entries whose extensions map to no
    // known MIME type.
    if (entry.title.empty() || entry.command.empty()) return;
    std::string format = entry.format;
    std::vector<std::string> mimes;
    for (const std::string& ext : ExtensionsOf(entry.format)) {
      // A child is shown only when its parent matches too.
      if (parent && LowerText(parent->format).find(ext) == std::string::npos) continue;
      for (const std::string& mime : MimeTypesOfFormat(ext)) mimes.push_back(mime);
    }
    std::sort(mimes.begin(), mimes.end());
    mimes.erase(std::unique(mimes.begin(), mimes.end()), mimes.end());
    if (mimes.empty()) return;
    std::string text = "# " + std::string(kBridgeMarker) +
                       ": written by Menuvine.dll's registration, removed by its removal.\n";
    const std::string exec = DesktopValue(ExecArgument(program_path) + " command " +
                                          ExecArgument(entry.command) + " %F");
    // Typed as an application (hidden from menus) so that the file passes
    // desktop-file-validate; KIO reads its MIME types and action either way.
    text += "[Desktop Entry]\nType=Application\nNoDisplay=true\nName=" +
            DesktopValue(entry.title) + "\nExec=" + exec + "\n";
    text += "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
    text += "MimeType=";
    for (const std::string& mime : mimes) text += mime + ";";
    text += "\nActions=run;\n";
    if (parent) text += "X-KDE-Submenu=" + DesktopValue(parent->title) + "\n";
    text += "\n[Desktop Action run]\nName=" + DesktopValue(entry.title) + "\n";
    if (!entry.bkico.empty())
      text += "Icon=" + DesktopValue(platform::JoinPath(icon_folder, entry.bkico)) + "\n";
    text += "Exec=" + exec + "\n";
    char name[64];
    // Three digits with %03d; past 999 the names simply grow longer, and the 64-byte buffer holds
    // them.
    std::snprintf(name, sizeof(name), "menuvine-%03d.desktop", n++);
    files.push_back({platform::JoinPath(target_folder, name), text, true});
  };
  // A top-level entry with children becomes no file of its own. Only its children do, grouped
  // under its title as a submenu.
  for (const auto& [order, top] : tables.tree) {
    if (top.children.empty()) {
      add(top, nullptr);
    } else {
      for (const auto& [child_order, child] : top.children) add(child, &top);
    }
  }
  return files;
}

// |library_path| is embedded in both Python extensions, while the service menus run
// kMenuProgramName from |folder|.
std::vector<BridgeFile> BridgeFiles(const std::string& folder, const std::string& library_path) {
  const std::string data = platform::UserDataFolder();
  std::vector<BridgeFile> files;
  files.push_back({platform::JoinPath(data, "nautilus-python/extensions/menuvine_nautilus.py"),
                   PythonBridgeSource("Nautilus", "4.0", library_path), false});
  files.push_back({platform::JoinPath(data, "nemo-python/extensions/menuvine_nemo.py"),
                   PythonBridgeSource("Nemo", "3.0", library_path), false});
  const std::string icon_folder = folder + "icon";
  for (BridgeFile& f : DolphinServiceMenus(MissionJsonPath(folder),
                                           folder + kMenuProgramName, icon_folder,
                                           platform::JoinPath(data, "kio/servicemenus")))
    files.push_back(std::move(f));
  return files;
}

bool InstallBridges(const std::string& folder, const std::string& library_path,
                    std::string* error) {
  std::vector<std::string> written;
  bool ok = true;
  // Every file is attempted even after a failure. |error| holds the message of the last failure.
  for (const BridgeFile& file : BridgeFiles(folder, library_path)) {
    if (WriteBridge(file, error)) {
      written.push_back(file.path);
    } else {
      ok = false;
    }
  }
  // Only successfully written paths are listed, so a later removal never deletes a file this call
  // did not place. The stamp is stored even after a partial failure.
  platform::RegSetValue(RegHive::kCurrentUser, kManifestKey, kManifestValue,
                        platform::RegValue::MultiSz(written));
  platform::RegSetValue(RegHive::kCurrentUser, kManifestKey, kStampValue,
                        platform::RegValue::Sz(FileStamp(MissionJsonPath(folder))));
  return ok;
}

RefreshResult RefreshBridges(const std::string& folder, const std::string& library_path,
                             std::string* error) {
  // Not registered: the user never asked for the bridges.
  if (!platform::RegQueryValue(RegHive::kCurrentUser, kManifestKey, kManifestValue))
    return RefreshResult::kUnchanged;
  const std::optional<std::string> stamp =
      platform::RegQueryString(RegHive::kCurrentUser, kManifestKey, kStampValue);
  // A missing stored stamp never equals the current one, so it always leads to a reinstall.
  if (stamp && *stamp == FileStamp(MissionJsonPath(folder))) return RefreshResult::kUnchanged;
  // Removing first drops service menus for entries that left the description, since renumbering
  // could otherwise leave stale files behind.
  RemoveBridges();
  return InstallBridges(folder, library_path, error) ? RefreshResult::kWritten
                                                     : RefreshResult::kFailed;
}

void RemoveBridges() {
  auto listed = platform::RegQueryValue(RegHive::kCurrentUser, kManifestKey, kManifestValue);
  if (listed && listed->type == platform::RegType::kMultiSz) {
    for (const std::string& path : listed->multi) {
      std::error_code ec;
      // A listed file that no longer carries the marker is kept. Removal errors are ignored.
      if (IsOurs(path)) std::filesystem::remove(path, ec);
    }
  }
  // The values and the key are removed even when no list was stored.
  platform::RegDeleteValue(RegHive::kCurrentUser, kManifestKey, kManifestValue);
  platform::RegDeleteValue(RegHive::kCurrentUser, kManifestKey, kStampValue);
  platform::RegDeleteKey(RegHive::kCurrentUser, kManifestKey);
}

}  // namespace tovu::menu_ext

// The file-manager bridges of the current user: nautilus-python and
// nemo-python extensions that load the library through its flat interface,
// and Dolphin service menus generated from the menu description file.
//
// Every file written carries a marker line and is listed in the registry
// store (HKCU Software\TovuSoft\Menuvine, value BridgeFiles); removal
// deletes exactly the listed files that still carry the marker, so files
// of the user are never touched. Not thread-safe against itself.
#pragma once

#include <string>
#include <vector>

namespace tovu::menu_ext {

inline constexpr char kBridgeMarker[] = "Menuvine-bridge";
inline constexpr char kMenuProgramName[] = "menuvine.exe";

struct BridgeFile {
  std::string path;      // full path
  std::string contents;
  bool executable = false;
};

// The python extension for "Nautilus" (API 4.0) or "Nemo" (API 3.0) that
// loads |library_path|.
std::string PythonBridgeSource(const std::string& module, const std::string& version,
                               const std::string& library_path);

// MIME types (shared MIME database) of the extensions written in |format|
// (".pdf .doc ..."), sorted, without duplicates; unknown ones left out.
std::vector<std::string> MimeTypesOfFormat(const std::string& format);

// The Dolphin service menus for the description file |mission_json|: one
// file per command entry, placed in the sub-menu of its top-level entry,
// running "<program> command <command> <files>".
std::vector<BridgeFile> DolphinServiceMenus(const std::string& mission_json,
                                            const std::string& program_path,
                                            const std::string& icon_folder,
                                            const std::string& target_folder);

// Every bridge file for an installation whose library is |library_path| in
// |folder| (with separator), under the user's data folder.
std::vector<BridgeFile> BridgeFiles(const std::string& folder, const std::string& library_path);

// Writes every bridge file and lists it, with the description file's stamp
// (modification time and size), in the registry store.
bool InstallBridges(const std::string& folder, const std::string& library_path,
                    std::string* error);
void RemoveBridges();

// The Dolphin service menus are a snapshot of the description file: when
// bridges are installed and the file's stamp differs from the one stored,
// the listed files are removed and every bridge is written anew.
enum class RefreshResult { kWritten, kUnchanged, kFailed };
RefreshResult RefreshBridges(const std::string& folder, const std::string& library_path,
                             std::string* error);

}  // namespace tovu::menu_ext

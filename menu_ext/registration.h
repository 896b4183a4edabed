// Registration and removal of the context-menu server in HKEY_CLASSES_ROOT
// of the registry store, with the file-manager bridges of the current user.
//
// Thread-safe as the registry store is; results as HResult codes.
#pragma once

#include <string>
#include <vector>

#include "menu_ext/com_types.h"
#include "platform/registry.h"

namespace tovu::menu_ext {

inline constexpr char kHandlerName[] = "RIGHTToolsMenu";
inline constexpr char kHubProgramName[] = "Velmora.exe";
inline constexpr char kMissingHubText[] =
    "To register the EXE shell extension properly,\r\nplace Shell.dll in the same directory as "
    "the EXE executable.";

struct RegRow {
  std::string key;
  std::string name;  // "" is the default value
  platform::RegValue value;
};

// The rows registration writes, in order; |folder| ends with a separator,
// |module_path| is the library's full path.
std::vector<RegRow> RegistrationRows(const std::string& folder, const std::string& module_path);
// The keys removal deletes, children first.
std::vector<std::string> RemovalKeys();

// Removal, then every row, then the bridges. kEFail when a key cannot be
// written (rows written so far stay). A missing hub beside the library is
// reported (standard error and log) and registration goes on.
HResult RegisterServer(const std::string& module_path);
// Deletes every removal key (failures ignored) and the bridges that
// registration installed. Always kSOk.
HResult UnregisterServer();

}  // namespace tovu::menu_ext

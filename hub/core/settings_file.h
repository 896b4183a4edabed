// The hub's settings files in the installation folder and the plug-in
// registration list "installplugin.ini".
//
// Every function takes the installation folder (native path) so that tests
// can point it anywhere; the hub passes platform::InstallFolder().
//
// installplugin.ini (UTF-16LE with byte-order mark when the hub creates it):
//   [InstallMoudle]
//   <package key>=<category key>\<program file>
// The hub writes only that section; the whole-file readers (uninstaller,
// guard) accept any section.
//
// Contract: thread-safe as far as the INI layer is (writes are atomic and
// locked across processes); nothing throws; failures are results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovu::hub {

inline constexpr char kInstallPluginFile[] = "installplugin.ini";
inline constexpr std::u16string_view kInstallSection = u"InstallMoudle";

// Settings-file read: creates a missing file as an empty UTF-16LE file, then
// reads with a 1024-character buffer. A value of 1022 characters or more does
// not fit: false, |out| untouched. Otherwise |out| gets the value or the
// default and the result is true. False as well when the folder is empty.
bool ReadSetting(const std::string& install_folder, std::string_view file_name,
                 std::u16string_view section, std::u16string_view key,
                 std::u16string_view default_value, std::u16string* out);

// Settings-file write; true when the value was written.
bool WriteSetting(const std::string& install_folder, std::string_view file_name,
                  std::u16string_view section, std::u16string_view key,
                  std::u16string_view value);

// The stored program path of |package_key| in installplugin.ini, or empty
// (also when the value does not fit).
std::u16string InstalledProgramValue(const std::string& install_folder,
                                     std::u16string_view package_key);

// Records every package of |category_key|: InstallMoudle/<package> =
// <category>\<program>, all in one replacement of the file. False when the
// category has no packages or the write failed, and then the file is as it
// was: a category is never recorded in part.
bool WriteInstallRecord(const std::string& install_folder, std::u16string_view category_key);

struct RegisteredProgram {
  std::u16string section;
  std::u16string key;
  std::u16string value;
  // The program's file name: the part after the value's first backslash, or
  // the whole value when it has none.
  std::u16string file_name;
};

// Every key=value line of every section of installplugin.ini, in file order,
// split at the first "=". A missing file gives an empty list.
std::vector<RegisteredProgram> ReadRegistrationList(const std::string& install_folder);

// Runs "regsvr32.exe /s \"<dll_path>\"" and waits at most 2000 ms. True when
// it started and ended within that time (whatever its exit code, as the
// registration step has always counted it); a late process is left running.
bool RegisterDll(const std::string& dll_path);

}  // namespace tovu::hub

/*
 * Reads and writes the hub's INI settings files and the plug-in registration list in a given
 * installation folder, and leaves all parsing and writing to the INI profile layer. Each file
 * function first builds its path with SettingPath and turns an empty path into false or an empty
 * result. RegisterDll runs regsvr32 on a DLL and uses none of these files.
 */
#include "hub/core/settings_file.h"

#include "common/ini_profile.h"
#include "hub/core/catalogue.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tovu::hub {
namespace {

// RegisterDll's wait limit; a process still running after it gives false.
constexpr int kRegisterWaitMs = 2000;

std::string SettingPath(const std::string& install_folder, std::string_view file_name) {
  // Returns empty rather than a bare file name, so an empty folder never reaches a file.
  if (install_folder.empty()) return {};
  return platform::JoinPath(install_folder, file_name);
}

}  // namespace

bool ReadSetting(const std::string& install_folder, std::string_view file_name,
                 std::u16string_view section, std::u16string_view key,
                 std::u16string_view default_value, std::u16string* out) {
  std::string path = SettingPath(install_folder, file_name);
  if (path.empty()) return false;
  return ReadSettingString(section, key, default_value, out, path);
}

bool WriteSetting(const std::string& install_folder, std::string_view file_name,
                  std::u16string_view section, std::u16string_view key,
                  std::u16string_view value) {
  std::string path = SettingPath(install_folder, file_name);
  if (path.empty()) return false;
  return WriteProfileString(section, key, value, path);
}

std::u16string InstalledProgramValue(const std::string& install_folder,
                                     std::u16string_view package_key) {
  // An empty key returns empty before the file is opened.
  if (package_key.empty()) return {};
  std::u16string value;
  // A failed read returns empty, not whatever |value| holds; a missing key also ends empty through
  // the empty default.
  if (!ReadSetting(install_folder, kInstallPluginFile, kInstallSection, package_key, u"", &value))
    return {};
  return value;
}

bool WriteInstallRecord(const std::string& install_folder, std::u16string_view category_key) {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  for (const PackageRow& row : PackageTable()) {
    if (row.category != category_key) continue;
    entries.emplace_back(std::u16string(row.key), StoredProgramPath(row.key));
  }
  // Checked before the path, so a category with no packages, such as "recommand", is false with
  // any folder.
  if (entries.empty()) return false;
  const std::string path = SettingPath(install_folder, kInstallPluginFile);
  if (path.empty()) return false;
  // One replacement: a category is recorded with all its programs or not at
  // all, even when the disk fills up halfway.
  return WriteProfileStrings(kInstallSection, entries, path);
}

std::vector<RegisteredProgram> ReadRegistrationList(const std::string& install_folder) {
  std::vector<RegisteredProgram> list;
  std::string path = SettingPath(install_folder, kInstallPluginFile);
  if (path.empty()) return list;
  // Sections come in the order the profile layer lists them, and keys in each section's order.
  for (const std::u16string& section : GetProfileSectionNames(path)) {
    for (auto& [key, value] : GetProfileSection(section, path)) {
      // Only the first backslash splits: "a\b\c.exe" gives "b\c.exe".
      size_t slash = value.find(u'\\');
      std::u16string file_name = slash == std::u16string::npos ? value : value.substr(slash + 1);
      list.push_back({section, key, value, std::move(file_name)});
    }
  }
  return list;
}

bool RegisterDll(const std::string& dll_path) {
  // The quoted path stays one argument even when it has spaces; /s suppresses regsvr32's message
  // boxes.
  std::string parameters = "/s " + platform::QuoteArgument(dll_path);
  std::optional<platform::Process> process = platform::StartProgram(
      platform::FindProgram("regsvr32.exe"), parameters);
  if (!process) return false;
  // Wait has a value only when the process ended in time; its exit code is not looked at.
  return process->Wait(kRegisterWaitMs).has_value();
}

}  // namespace tovu::hub

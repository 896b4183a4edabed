// The tool catalogue: categories, modules, packages and their numbers, and
// the few questions that look at the installation folder.
//
// Keys are UTF-16 and compare exactly (case-sensitive). Unknown input gives
// -1 (CodeOfKey), an empty string (the text lookups) or 0 (the numbers; a
// module without a statistics number also gives 0).
//
// Contract: the pure lookups touch no disk and are thread-safe. The disk
// queries take the installation folder (native path) and are thread-safe as
// far as the files they read are.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::hub {

struct CategoryRow {
  std::u16string_view key;
  int code;
  int stats_number;  // 0: none
  std::u16string_view default_module;
};

struct PackageRow {
  std::u16string_view key;
  int code;
  std::u16string_view category;
  std::u16string_view program;  // file name inside the category folder
};

struct ModuleRow {
  std::u16string_view id;
  int code;
  int stats_number;              // 0: none
  std::u16string_view package;   // empty: none
  std::u16string_view label;     // the name the page shows ("PDF合并")
};

// The tables in catalogue order. Categories include "recommand" and "tovu".
const std::vector<CategoryRow>& CategoryTable();
const std::vector<PackageRow>& PackageTable();
const std::vector<ModuleRow>& ModuleTable();
// The nine tool categories in page order.
const std::vector<std::u16string_view>& ToolCategories();

inline constexpr std::u16string_view kHubCategory = u"tovu";
inline constexpr std::u16string_view kHubProgram = u"Velmora.exe";
inline constexpr int kUnknownCode = -1;

int CodeOfKey(std::u16string_view key);
std::u16string KeyOfCode(int code);
bool IsToolCategory(std::u16string_view key);
// Any row of the category table, "recommand" and "tovu" included.
bool IsCategoryKey(std::u16string_view key);
std::u16string PackageOfModule(std::u16string_view module_id);
std::u16string CategoryOfPackage(std::u16string_view package_key);
std::u16string DefaultModuleOfCategory(std::u16string_view category_key);
uint8_t PackageCode(std::u16string_view package_key);
uint8_t StatsNumberOfModule(std::u16string_view module_id);
uint16_t CategoryStatsNumber(std::u16string_view category_key);

// A module with everything the hub needs to start, install and count it,
// resolved once from the tables.
struct Module {
  std::u16string key;
  int code = kUnknownCode;
  std::u16string package;       // empty: none
  int package_code = 0;         // 0: no package
  std::u16string category;      // the package's category; empty without a package
  int stats_number = 0;         // 0: none
  std::u16string program;       // StoredProgramPath() of the package; empty without one
  std::u16string label;
};

// The module of a key (ModuleRow::id) or of its code; nullopt for anything
// else, categories included.
std::optional<Module> ResolveModule(std::u16string_view key);
std::optional<Module> ResolveModule(int code);
// ResolveModule(), or for any other name (a category, an unknown key) a
// module without package, which is never installed, with the key and
// CodeOfKey().
Module ModuleOrBareKey(std::u16string_view key);

// The statistics event ids: each number in three places, padded with blanks
// on the left ("%3d"), so {5, 206, 0} gives "  5206  0". Wider numbers keep
// all their digits.
std::u16string EventId(std::initializer_list<int> numbers);

// Relative program paths as stored in the suite's files ("pdf_tools\\Paginex.exe")
// for a category, in version-check order; {"Velmora.exe"} for "tovu"; empty
// for anything else.
std::vector<std::u16string> ProgramsOfCategory(std::u16string_view category_key);

// Stored relative path of a package's program: category + "\\" + file name;
// empty for an unknown package.
std::u16string StoredProgramPath(std::u16string_view package_key);

// Full path of the module's installed program: the "InstallMoudle" value of
// its package in "installplugin.ini" (created when missing), below the
// installation folder, when it names an existing file or folder. Empty when
// the module is not installed. A value that would leave the installation
// folder (absolute, or with a ".." part) counts as not installed.
std::string InstalledProgramOfModule(const std::string& install_folder,
                                     std::u16string_view module_id);
std::string InstalledProgramOfModule(const std::string& install_folder, const Module& module);

// "%d.%d.%d.%d" of the program's file version; "-1" when the file does not
// exist; "0.0.0.0" when it has no readable version.
std::string ProgramVersion(const std::string& install_folder, std::u16string_view stored_path);

}  // namespace tovu::hub

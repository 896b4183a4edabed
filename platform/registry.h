// The registry store: the suite's HKEY_CURRENT_USER and HKEY_CLASSES_ROOT.
//
// Keys are paths of names separated by backslashes ("Software\\TOVUINFO");
// key and value names compare case-insensitively and keep the case they were
// created with. The value named "" is a key's default value. Creating a key
// creates its missing parents.
//
// Storage: one file per hive in <config folder>/registry/ (see paths.h),
// mode 0600. Every change takes an exclusive flock on the hive's lock file,
// re-reads the hive, applies the change and replaces the file through a
// temporary file and rename, so concurrent writers in several processes or
// threads never lose each other's changes and readers always see a whole
// file. Reads take no lock.
//
// All functions are thread-safe and return results; |error| (optional)
// receives a reason on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::platform {

enum class RegHive { kCurrentUser, kClassesRoot };

// Numbers as the Windows value types.
enum class RegType : uint32_t {
  kSz = 1,
  kExpandSz = 2,
  kDword = 4,
  kMultiSz = 7,
};

struct RegValue {
  RegType type = RegType::kSz;
  std::string text;                 // kSz, kExpandSz
  uint32_t dword = 0;               // kDword
  std::vector<std::string> multi;   // kMultiSz

  static RegValue Sz(std::string s) { return {RegType::kSz, std::move(s), 0, {}}; }
  static RegValue ExpandSz(std::string s) { return {RegType::kExpandSz, std::move(s), 0, {}}; }
  static RegValue Dword(uint32_t d) { return {RegType::kDword, {}, d, {}}; }
  static RegValue MultiSz(std::vector<std::string> m) { return {RegType::kMultiSz, {}, 0, std::move(m)}; }
  bool operator==(const RegValue&) const = default;
};

// "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_MULTI_SZ"; and back.
const char* RegTypeName(RegType type);
std::optional<RegType> RegTypeFromName(std::string_view name);

// Splits "HKCU\\Software\\X" or "HKEY_CLASSES_ROOT\\..." (root names
// case-insensitive) into hive and key path. False for other roots.
bool ParseRegKey(std::string_view full, RegHive* hive, std::string* path);
// "HKEY_CURRENT_USER" or "HKEY_CLASSES_ROOT".
const char* RegHiveName(RegHive hive);

// Creates |path| and its missing parents; true when it exists afterwards.
bool RegCreateKey(RegHive hive, std::string_view path, std::string* error = nullptr);
bool RegKeyExists(RegHive hive, std::string_view path);

// Std::nullopt when the key or value does not exist.
std::optional<RegValue> RegQueryValue(RegHive hive, std::string_view path,
                                      std::string_view name);
// A value as text, the way the suite reads strings: REG_SZ as is, REG_EXPAND_SZ
// unexpanded, REG_MULTI_SZ its first string; other types and missing values
// give std::nullopt.
std::optional<std::string> RegQueryString(RegHive hive, std::string_view path,
                                          std::string_view name);

// Sets a value, creating the key (and parents) when missing. Like
// RegCreateKey, refuses (false) a path, name or text that is not UTF-8.
bool RegSetValue(RegHive hive, std::string_view path, std::string_view name,
                 const RegValue& value, std::string* error = nullptr);
// False when the key or value does not exist.
bool RegDeleteValue(RegHive hive, std::string_view path, std::string_view name,
                    std::string* error = nullptr);

// Deletes one key with its values. Refused (false) when the key has
// subkeys or does not exist.
bool RegDeleteKey(RegHive hive, std::string_view path, std::string* error = nullptr);
// Deletes the key with all its subkeys. False when it does not exist.
bool RegDeleteTree(RegHive hive, std::string_view path, std::string* error = nullptr);

// Names (stored case) of the direct subkeys, and of the values of a key,
// in creation order. Empty when the key does not exist. An empty |path|
// names the hive's root for RegEnumSubkeys.
std::vector<std::string> RegEnumSubkeys(RegHive hive, std::string_view path);
std::vector<std::string> RegEnumValues(RegHive hive, std::string_view path);

// The file that holds |hive| (for diagnostics and documentation).
std::string RegHiveFile(RegHive hive);

}  // namespace tovu::platform

#include "platform/pending_delete.h"

#include <filesystem>
#include <system_error>

#include "platform/registry.h"

namespace tovu::platform {
namespace {

std::string HexName(const std::string& path) {
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned char c : path) {
    name += kHex[c >> 4];
    name += kHex[c & 15];
  }
  return name;
}

}  // namespace

bool ScheduleDeleteAtRestart(const std::string& path, std::string* error) {
  if (!std::filesystem::path(path).is_absolute()) {
    if (error) *error = "not an absolute path: " + path;
    return false;
  }
  return RegSetValue(RegHive::kCurrentUser, kPendingDeleteKey, HexName(path),
                     RegValue::Sz(path), error);
}

std::vector<std::string> PendingDeletes() {
  std::vector<std::string> paths;
  for (const std::string& name : RegEnumValues(RegHive::kCurrentUser, kPendingDeleteKey)) {
    std::optional<std::string> path = RegQueryString(RegHive::kCurrentUser, kPendingDeleteKey, name);
    if (path) paths.push_back(*path);
  }
  return paths;
}

int ProcessPendingDeletes() {
  int deleted = 0;
  for (const std::string& name : RegEnumValues(RegHive::kCurrentUser, kPendingDeleteKey)) {
    std::optional<std::string> path = RegQueryString(RegHive::kCurrentUser, kPendingDeleteKey, name);
    bool forget = !path;
    if (path) {
      std::error_code ec;
      std::filesystem::file_status status = std::filesystem::symlink_status(*path, ec);
      if (!std::filesystem::exists(status)) {
        forget = true;
      } else if (std::filesystem::remove(*path, ec)) {  // a folder only when empty
        ++deleted;
        forget = true;
      }
    }
    if (forget) RegDeleteValue(RegHive::kCurrentUser, kPendingDeleteKey, name);
  }
  return deleted;
}

}  // namespace tovu::platform

#include "platform/private_folders.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/paths.h"

namespace tovu::platform {
namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// lstat, never stat: a link planted in place of the folder is refused, not
// followed.
bool CheckOwnFolder(const std::string& path, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Fail(error, path + ": " + strerror(errno));
  if (S_ISLNK(st.st_mode)) return Fail(error, path + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return Fail(error, path + " is not a folder");
  if (st.st_uid != geteuid()) return Fail(error, path + " belongs to another user");
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
    return Fail(error, path + " is open to other users and cannot be closed");
  return true;
}

}  // namespace

bool MakePrivateFolder(const std::string& path, std::string* error) {
  if (path.empty()) return Fail(error, "empty folder name");
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(error, "cannot create " + path + ": " + strerror(errno));
  return CheckOwnFolder(path, error);
}

std::optional<std::string> CacheFolder(std::string* error) {
  const std::string base = UserCacheFolder();
  if (!MakeFolders(base, 0700)) {
    Fail(error, "cannot create " + base);
    return std::nullopt;
  }
  std::string folder = JoinPath(base, "TovuSoft");
  if (!MakePrivateFolder(folder, error)) return std::nullopt;
  return folder;
}

std::optional<std::string> MakeUniqueFolder(const std::string& parent, std::string_view prefix,
                                            std::string* error) {
  if (!MakePrivateFolder(parent, error)) return std::nullopt;
  std::string pattern = JoinPath(parent, std::string(prefix) + "XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    Fail(error, "cannot create a folder in " + parent + ": " + strerror(errno));
    return std::nullopt;
  }
  return std::string(buffer.data());
}

}  // namespace tovu::platform

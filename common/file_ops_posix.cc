// File-system steps of common/file_ops on Linux.
#include <errno.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_ops_internal.h"

namespace tovu::file_ops_internal {

// Counts a name that is already gone (ENOENT) as deleted, so freeing a missing file succeeds; any
// other failure returns errno unchanged.
int DeleteOne(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

void ClearReadOnly(const std::string& path) {
  struct stat st;
  // lstat so that a symbolic link is left alone rather than changing the mode of what it points
  // at; 07777 keeps the permission, setuid, setgid and sticky bits, and only owner write is added.
  if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int MoveTo(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int NameTakenError() { return EEXIST; }

std::string TempFolder() { return g_get_tmp_dir(); }

// Microseconds divided by 1000 give milliseconds that do not jump when the wall clock is changed.
uint64_t TickCountMs() { return static_cast<uint64_t>(g_get_monotonic_time() / 1000); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path without "/" lies in the current folder; "/x" gives "/" rather than an empty string.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  // Avoids a doubled separator: "/tmp/" and "a" give "/tmp/a".
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace tovu::file_ops_internal

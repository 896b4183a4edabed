// Picture folder checks and clean-up with descriptors, so that no link in or
// at the folder is ever followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/capture_rules.h"

namespace tovu::capture {
namespace {

// Opens |folder| when it passes PreparePictureFolder's checks; -1 otherwise.
int OpenOwnFolder(const std::string& folder, std::string* error) {
  // O_NOFOLLOW fails when the folder path itself is a symbolic link, and O_DIRECTORY fails for
  // anything but a folder.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = folder + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // Checks the opened descriptor, not the path again, so the folder inspected is the one kept
  // open: owned by the effective user and not writable by group or others.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (error) *error = folder + ": not a private folder of this user";
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool PreparePictureFolder(const std::string& folder, std::string* error) {
  // A folder that already exists is accepted here and must then pass the same ownership checks as
  // a new one.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = folder + ": " + std::strerror(errno);
    return false;
  }
  const int fd = OpenOwnFolder(folder, error);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int CleanPictureFolder(const std::string& folder) {
  const int fd = OpenOwnFolder(folder, nullptr);
  if (fd < 0) return -1;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // listed while fd stays open for fstatat and unlinkat.
  const int list_fd = dup(fd);
  DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (!dir) {
    if (list_fd >= 0) close(list_fd);
    close(fd);
    return -1;
  }
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    // Entries are inspected without following links, so a link is removed itself and its target is
    // untouched; entries that cannot be inspected are skipped.
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;  // sub-folders stay
    if (unlinkat(fd, name, 0) == 0) ++removed;
  }
  closedir(dir);
  close(fd);
  // Counts removed entries, or -1 when the folder fails the checks or cannot be listed.
  return removed;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // lstat makes a link to a file count as not regular.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tovu::capture

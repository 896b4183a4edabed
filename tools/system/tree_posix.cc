/*
 * Walks and empties folder trees through descriptors. Each folder is opened with openat relative
 * to its parent using O_NOFOLLOW, and entries are examined with fstatat without following links,
 * so a symbolic link is never entered. ForEachEntry lists a folder on a duplicated descriptor.
 * Walk reports regular files and descends only into folders on the starting device, while
 * EmptyFolder deletes depth first and counts failures. WalkFiles, TreeSize and EmptyOrRemove are
 * the entry points that take paths.
 */
#include "tools/system/tree_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovu::tools::system {

namespace {

// Opens the folder |name| below |parent| (AT_FDCWD: a path) without
// following a link; -1 when it is not a folder.
int OpenFolder(int parent, const std::string& name) {
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

template <typename Each>
void ForEachEntry(int dir_fd, Each each) {
  // fdopendir takes over its descriptor and closedir closes it. A duplicate is used so |dir_fd|
  // stays open for the caller's fstatat and unlinkat calls.
  int copy = dup(dir_fd);
  if (copy < 0) return;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return;
  }
  while (dirent* d = readdir(dir)) {
    std::string n = d->d_name;
    if (n == "." || n == "..") continue;
    // The callback returns false to stop the listing; this is how cancellation ends a walk.
    if (!each(n)) break;
  }
  closedir(dir);
}

void Walk(int dir_fd, const std::string& path, dev_t dev, const std::atomic<bool>* cancel,
          const std::function<void(const std::string&, uint64_t)>& on_file) {
  ForEachEntry(dir_fd, [&](const std::string& name) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    struct stat st;
    // An entry that has vanished or cannot be stat'ed is skipped rather than treated as an error.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    const std::string child = path + "/" + name;
    if (S_ISREG(st.st_mode)) {
      on_file(child, static_cast<uint64_t>(st.st_size));
    } else if (S_ISDIR(st.st_mode) && st.st_dev == dev) {
      int fd = OpenFolder(dir_fd, name);
      if (fd >= 0) {
        Walk(fd, child, dev, cancel, on_file);
        close(fd);
      }
    }
    return true;
  });
}

// Removes everything inside |dir_fd|; counts failures in |*failed|.
void EmptyFolder(int dir_fd, dev_t dev, int* failed, int* first_error) {
  ForEachEntry(dir_fd, [&](const std::string& name) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (st.st_dev != dev) return true;  // a mount inside: not ours to clear
    if (S_ISDIR(st.st_mode)) {
      int fd = OpenFolder(dir_fd, name);
      if (fd >= 0) {
        EmptyFolder(fd, dev, failed, first_error);
        close(fd);
      }
      // The folder is removed after its contents. If anything inside was left, this removal fails
      // too and counts as a further failure.
      if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        ++*failed;
        if (!*first_error) *first_error = errno;
      }
    } else if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      ++*failed;
      if (!*first_error) *first_error = errno;
    }
    return true;
  });
}

}  // namespace

bool WalkFiles(const std::string& root, const std::atomic<bool>* cancel,
               const std::function<void(const std::string& path, uint64_t size)>& on_file) {
  int fd = OpenFolder(AT_FDCWD, root);
  if (fd < 0) return false;
  struct stat st;
  // The root's device becomes the boundary for the whole walk.
  fstat(fd, &st);
  Walk(fd, root, st.st_dev, cancel, on_file);
  close(fd);
  return true;
}

uint64_t TreeSize(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  uint64_t total = 0;
  WalkFiles(path, nullptr, [&](const std::string&, uint64_t size) { total += size; });
  return total;
}

bool EmptyOrRemove(const std::string& path, std::string* error) {
  struct stat st;
  // A path that does not exist counts as success.
  if (lstat(path.c_str(), &st) != 0) return true;  // already gone
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) == 0) return true;
    *error = path + "：" + std::strerror(errno);
    return false;
  }
  int fd = OpenFolder(AT_FDCWD, path);
  if (fd < 0) {
    *error = path + "：" + std::strerror(errno);
    return false;
  }
  int failed = 0, first = 0;
  EmptyFolder(fd, st.st_dev, &failed, &first);
  close(fd);
  if (failed == 0) return true;
  *error = path + " 中有 " + std::to_string(failed) + " 项无法删除：" + std::strerror(first);
  return false;
}

}  // namespace tovu::tools::system

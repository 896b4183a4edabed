#include "platform/remove_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <utility>

#include "platform/paths.h"
#include "platform/pending_delete.h"

namespace tovu::platform {
namespace {

// Deeper trees are left in place rather than running out of descriptors.
constexpr int kMaxDepth = 200;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string RandomChars(size_t count) {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 35);
  std::string out;
  for (size_t i = 0; i < count; ++i) out += kChars[pick(generator)];
  return out;
}

// The names in the folder (without "." and ".."), read before any change.
std::vector<std::string> ListNames(int folder_fd) {
  std::vector<std::string> names;
  int dup_fd = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return names;
  DIR* dir = fdopendir(dup_fd);
  if (!dir) {
    close(dup_fd);
    return names;
  }
  rewinddir(dir);
  while (const dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  return names;
}

// Gives the owner write and search permission on an open folder it owns.
void MakeWritable(int folder_fd) {
  struct stat st;
  if (fstat(folder_fd, &st) != 0 || st.st_uid != geteuid()) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmod(folder_fd, (st.st_mode & 07777) | S_IRWXU);
}

// Opens a sub-folder without following a link; -1 when |name| is not a
// real folder (anymore).
Fd OpenSubFolder(int parent_fd, const std::string& name) {
  return Fd(openat(parent_fd, name.c_str(), kOpenFolder));
}

size_t CountFiles(int folder_fd, int depth) {
  size_t count = 0;
  for (const std::string& name : ListNames(folder_fd)) {
    struct stat st;
    if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ++count;
      continue;
    }
    if (depth >= kMaxDepth) continue;
    Fd sub = OpenSubFolder(folder_fd, name);
    if (sub.valid()) count += CountFiles(sub.get(), depth + 1);
  }
  return count;
}

class Remover {
 public:
  Remover(const RemoveTreeOptions& options, RemoveTreeResult* result)
      : options_(options), result_(result) {
    aside_ = options.aside_folder.empty() ? TempFolder() : options.aside_folder;
  }

  // Removes everything inside the open folder; true when it is empty after.
  bool Empty(int folder_fd, const std::string& shown_path, int depth) {
    MakeWritable(folder_fd);
    bool empty = true;
    for (const std::string& name : ListNames(folder_fd)) {
      const std::string shown = JoinPath(shown_path, name);
      struct stat st;
      if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        Fd sub = OpenSubFolder(folder_fd, name);
        if (sub.valid()) {
          const bool sub_empty = depth < kMaxDepth && Empty(sub.get(), shown, depth + 1);
          if (sub_empty && unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) == 0) continue;
          empty = false;
          continue;
        }
        if (errno != ENOTDIR && errno != ELOOP) {
          empty = false;
          continue;
        }
        // Swapped for something that is not a folder since: removed as such.
      }
      if (!RemoveFile(folder_fd, name, shown)) empty = false;
    }
    return empty;
  }

 private:
  // Deletes one non-folder entry (a link as a link), else moves it aside and
  // lists it for the next start. True when its name is free.
  bool RemoveFile(int folder_fd, const std::string& name, const std::string& shown) {
    const size_t index = index_++;
    bool freed = unlinkat(folder_fd, name.c_str(), 0) == 0 || errno == ENOENT;
    if (!freed) {
      std::string moved = JoinPath(aside_, RandomChars(5) + std::to_string(index) + ".del");
      if (renameat(folder_fd, name.c_str(), AT_FDCWD, moved.c_str()) == 0) {
        freed = true;
      } else {
        moved = shown;
      }
      if (ScheduleDeleteAtRestart(moved)) result_->scheduled.push_back(moved);
    }
    if (options_.file_done) options_.file_done(index, result_->listed_files);
    return freed;
  }

  const RemoveTreeOptions& options_;
  RemoveTreeResult* result_;
  std::string aside_;
  size_t index_ = 0;
};

std::pair<std::string, std::string> SplitLast(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

RemoveTreeResult RemoveTree(const std::string& root, const RemoveTreeOptions& options) {
  RemoveTreeResult result;
  auto [parent_path, name] = SplitLast(root);
  if (name.empty() || name == "." || name == "..") return result;
  Fd parent(open(parent_path.c_str(), kOpenFolder & ~O_NOFOLLOW));
  if (!parent.valid()) return result;
  Fd top = OpenSubFolder(parent.get(), name);
  if (!top.valid()) return result;
  result.opened = true;
  result.listed_files = CountFiles(top.get(), 0);
  if (options.after_listing) options.after_listing();
  Remover remover(options, &result);
  const bool empty = remover.Empty(top.get(), JoinPath(parent_path, name), 0);
  result.root_removed = empty && unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
  return result;
}

}  // namespace tovu::platform

/*
 * Moves one regular file into a folder without overwriting anything there. MoveFileTo opens the
 * source, then claims a destination name by creating an empty file with O_EXCL, trying the
 * Numbered variants in turn. In kAuto mode it first tries a rename over that placeholder. A
 * cross-device error, or kCopy mode, falls through to Copy, which streams 1 MiB blocks and fsyncs,
 * and then to Same, which reads both files back and compares them. The original is unlinked only
 * after that comparison passes, and each failure path removes the placeholder or the copy.
 */
#include "tools/system/move_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tovu::tools::system {

namespace {

constexpr size_t kBlock = 1 << 20;

// Inserts "(n)" before the last dot, or at the end when there is no dot or the name starts with
// one. Numbered("a.tar.gz", 2) gives "a.tar(2).gz", Numbered(".bashrc", 1) gives ".bashrc(1)", and
// n == 0 keeps the name as it is.
std::string Numbered(const std::string& name, int n) {
  if (n == 0) return name;
  size_t dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + "(" + std::to_string(n) + ")" + name.substr(dot);
}

// Reads until |n| bytes have arrived, retrying on EINTR. A shorter count means end of file, and -1
// leaves errno as read set it.
ssize_t ReadFull(int fd, char* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, data + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Copies |from| into the open, empty |out_fd| and flushes it.
bool Copy(int in_fd, int out_fd, const std::atomic<bool>* cancel, std::string* error) {
  std::vector<char> buffer(kBlock);
  for (;;) {
    if (Cancelled(cancel)) {
      *error = "已取消";
      return false;
    }
    // ReadFull returns less than a full buffer only at end of file, so the next pass gets 0 and
    // ends the loop.
    ssize_t got = ReadFull(in_fd, buffer.data(), buffer.size());
    if (got < 0) {
      *error = std::string("读取失败：") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    // write may take fewer bytes than asked, so the rest of the block is written again from |done|
    // onward.
    for (ssize_t done = 0; done < got;) {
      ssize_t w = write(out_fd, buffer.data() + done, static_cast<size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        *error = std::string("写入失败：") + std::strerror(errno);
        return false;
      }
      done += w;
    }
  }
  // The data is forced to disk before the check and before the original can be deleted.
  if (fsync(out_fd) != 0) {
    *error = std::string("写入失败：") + std::strerror(errno);
    return false;
  }
  return true;
}

// The copy read back from disk equals the original.
bool Same(const std::string& a, const std::string& b, const std::atomic<bool>* cancel, std::string* error) {
  int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  // If either file cannot be opened, the loop is skipped and the comparison fails at once.
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(kBlock), bb(kBlock);
  while (same) {
    if (Cancelled(cancel)) {
      *error = "已取消";
      same = false;
      break;
    }
    // The copy's pages were just written: drop them so the check reads the disk.
    posix_fadvise(fb, 0, 0, POSIX_FADV_DONTNEED);
    ssize_t na = ReadFull(fa, ba.data(), kBlock), nb = ReadFull(fb, bb.data(), kBlock);
    // The blocks are compared pair by pair. If the lengths differ, some pass shows it as na != nb.
    if (na < 0 || nb < 0 || na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
      *error = "复制后核对不一致";
      same = false;
      break;
    }
    // Both files reached their end on the same pass, so they match.
    if (na == 0) break;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

}  // namespace

std::string MoveFileTo(const std::string& file, const std::string& folder, MoveMode mode,
                       const std::atomic<bool>* cancel, std::string* error) {
  // O_NOFOLLOW makes a symbolic link at |file| fail to open, and S_ISREG rejects folders and
  // devices.
  int in_fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (in_fd < 0 || fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = std::string("无法读取：") + std::strerror(in_fd < 0 ? errno : EINVAL);
    if (in_fd >= 0) close(in_fd);
    return {};
  }
  const size_t slash = file.find_last_of('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  std::string target;
  int out_fd = -1;
  // Claim a free name with an empty file; a rename over it is atomic.
  for (int n = 0; n < 10000 && out_fd < 0; ++n) {
    target = folder + "/" + Numbered(name, n);
    // O_EXCL fails with EEXIST when the name is taken, so the loop moves to the next number. The
    // placeholder gets the source's permission bits.
    out_fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out_fd < 0 && errno != EEXIST) {
      *error = std::string("无法写入目标文件夹：") + std::strerror(errno);
      close(in_fd);
      return {};
    }
  }
  if (out_fd < 0) {
    *error = "目标文件夹中没有可用的名称";
    close(in_fd);
    return {};
  }
  // Shared cleanup: it closes the descriptors, removes |target| (the placeholder or a partial
  // copy) and returns the empty result.
  auto fail = [&] {
    close(in_fd);
    if (out_fd >= 0) close(out_fd);
    unlink(target.c_str());
    return std::string();
  };
  if (mode == MoveMode::kAuto) {
    // rename replaces the empty placeholder atomically, so no other file can take the name between
    // the claim and the move.
    if (rename(file.c_str(), target.c_str()) == 0) {
      close(in_fd);
      close(out_fd);
      return target;
    }
    // EXDEV means the two paths are on different file systems. Any other rename error ends the
    // move.
    if (errno != EXDEV) {
      *error = std::string("无法搬移：") + std::strerror(errno);
      return fail();
    }
  }
  if (!Copy(in_fd, out_fd, cancel, error)) return fail();
  // Set to -1 after closing so that fail() does not close it a second time.
  close(out_fd);
  out_fd = -1;
  if (!Same(file, target, cancel, error)) return fail();
  close(in_fd);
  // If the original cannot be removed, the verified copy is deleted so the file is left in one
  // place only.
  if (unlink(file.c_str()) != 0) {
    *error = std::string("已复制，但无法删除原文件：") + std::strerror(errno);
    unlink(target.c_str());
    return {};
  }
  return target;
}

}  // namespace tovu::tools::system

#include "common/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tovu {
namespace {

bool Fail(std::string* error, const std::string& what, const std::string& path,
          int err) {
  if (error) *error = what + " " + path + ": " + std::strerror(err);
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::string* out,
                   std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return Fail(error, "cannot read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  *out = std::move(data);
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool CreateNewFile(const std::string& path, std::string_view bytes, int mode,
                   std::string* error) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(error, "cannot create", path, errno);
  const bool ok = WriteAll(fd, bytes);
  const int err = errno;
  close(fd);
  if (!ok) {
    unlink(path.c_str());
    return Fail(error, "cannot write", path, err);
  }
  return true;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         int new_mode, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string base =
      slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = dir + "/." + base + ".XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create a temporary file in", dir, errno);
  struct stat st;
  const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                    : static_cast<mode_t>(new_mode);
  int err = 0;
  if (fchmod(fd, mode) != 0 || !WriteAll(fd, bytes) || fsync(fd) != 0) {
    err = errno;
  }
  close(fd);
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    return Fail(error, "cannot write", path, err);
  }
  return true;
}

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::Acquire(
    const std::string& lock_path, std::string* error) {
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    Fail(error, "cannot open lock file", lock_path, errno);
    return nullptr;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd);
    Fail(error, "cannot lock", lock_path, err);
    return nullptr;
  }
  return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(fd));
}

ExclusiveFileLock::~ExclusiveFileLock() { close(static_cast<int>(handle_)); }

}  // namespace tovu

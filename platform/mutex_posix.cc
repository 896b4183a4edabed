#include "platform/mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

#include "platform/paths.h"

namespace tovu::platform {

NamedMutex::~NamedMutex() { Release(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

NamedMutex::Result NamedMutex::TryAcquire(const std::string& name, std::string* error) {
  Release();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    if (error) *error = "invalid mutex name";
    return Result::kError;
  }
  std::optional<std::string> folder = RuntimeFolder(error);
  if (!folder) return Result::kError;
  std::string path = *folder + "/" + name + ".lock";
  // The lock file stays behind; it is the flock on it that counts, and the
  // file may be shared by the next holder.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + strerror(errno);
    return Result::kError;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return Result::kAlreadyExists;
    if (error) *error = "cannot lock " + path + ": " + strerror(err);
    return Result::kError;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void NamedMutex::Release() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace tovu::platform

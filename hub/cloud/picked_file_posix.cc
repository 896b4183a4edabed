/*
 * Implements PickedFile on POSIX. Open opens the path once, refusing a link in the last part, and
 * then checks that very descriptor with fstat. It takes the type and size from that check and
 * reads the first bytes to classify the picture. It keeps the descriptor only when every check
 * passes, and otherwise closes it. ReadAll reads again through the same descriptor with pread,
 * which leaves the file offset alone, and repeats the size and kind checks. The move operations
 * hand the descriptor over and leave -1 behind, so only one object ever closes it.
 */
#include "hub/cloud/picked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tovu::hub {
namespace {

// Twelve bytes cover the longest signature PictureKindOf inspects, since the WEBP tag sits at
// offsets 8 to 11.
constexpr std::size_t kHeadBytes = 12;

// Reads up to |limit| bytes from |offset| on; nullopt on a read error.
std::optional<std::string> ReadAt(int fd, off_t offset, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so the loop keeps reading. A return of 0 means end of
  // file, and the result is then shorter than limit.
  while (got < limit) {
    const ssize_t n = pread(fd, bytes.data() + got, limit - got, offset + static_cast<off_t>(got));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

const char* PickErrorText(PickError error) {
  switch (error) {
    case PickError::kNone: return "ok";
    case PickError::kCannotOpen: return "cannot open (or a link)";
    case PickError::kNotRegular: return "not a regular file";
    case PickError::kTooLarge: return "too large";
    case PickError::kNotPicture: return "not a picture";
  }
  return "?";
}

PickedFile::~PickedFile() {
  if (fd_ >= 0) close(fd_);
}

PickedFile::PickedFile(PickedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), max_bytes_(other.max_bytes_), kind_(other.kind_) {}

PickedFile& PickedFile::operator=(PickedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    max_bytes_ = other.max_bytes_;
    kind_ = other.kind_;
  }
  return *this;
}

PickedFile PickedFile::Open(const std::string& path, std::size_t max_bytes, PickError* error) {
  PickedFile file;
  PickError result = PickError::kNone;
  // Non-blocking: a FIFO put in the picture's place must not hang the hub.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  std::optional<std::string> head;
  if (fd < 0) {
    result = PickError::kCannotOpen;
  } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = PickError::kNotRegular;
  } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    result = PickError::kTooLarge;
  } else if (!(head = ReadAt(fd, 0, kHeadBytes)) ||
             PictureKindOf(*head) == PictureKind::kNone) {
    result = PickError::kNotPicture;
  }
  if (result == PickError::kNone) {
    file.fd_ = fd;
    file.max_bytes_ = max_bytes;
    file.kind_ = PictureKindOf(*head);
  } else if (fd >= 0) {
    close(fd);
  }
  if (error) *error = result;
  return file;
}

std::optional<std::string> PickedFile::ReadAll() const {
  if (fd_ < 0) return std::nullopt;
  // One byte over the cap tells a file that grew.
  std::optional<std::string> bytes = ReadAt(fd_, 0, max_bytes_ + 1);
  if (!bytes || bytes->size() > max_bytes_ || PictureKindOf(*bytes) == PictureKind::kNone)
    return std::nullopt;
  return bytes;
}

}  // namespace tovu::hub

// A file the user picked in the open-file dialog, opened at the pick and
// held open, so that what is sent later is the file that was picked: a
// name swapped for a link (or another file) afterwards changes nothing.
//
// The pick opens the path itself without following a link in its last
// part, and refuses what is no regular file, larger than the cap, or not
// a picture by its first bytes (picture_bytes.h). Reading goes through the
// held descriptor and checks the size and kind again.
//
// Threads: any; one object is used by one thread at a time. Move-only; the
// descriptor closes with the object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "hub/cloud/picture_bytes.h"

namespace tovu::hub {

enum class PickError { kNone, kCannotOpen, kNotRegular, kTooLarge, kNotPicture };
// For the log: "cannot open", "not a regular file", ...
const char* PickErrorText(PickError error);

class PickedFile {
 public:
  PickedFile() = default;
  ~PickedFile();
  PickedFile(PickedFile&& other) noexcept;
  PickedFile& operator=(PickedFile&& other) noexcept;
  PickedFile(const PickedFile&) = delete;
  PickedFile& operator=(const PickedFile&) = delete;

  // Opens |path| as above; pictures of at most |max_bytes|.
  static PickedFile Open(const std::string& path, std::size_t max_bytes, PickError* error);

  bool valid() const { return fd_ >= 0; }
  PictureKind kind() const { return kind_; }
  // The whole file from its start; nullopt when it cannot be read, has grown
  // beyond the cap or is no picture any more.
  std::optional<std::string> ReadAll() const;

 private:
  int fd_ = -1;
  std::size_t max_bytes_ = 0;
  PictureKind kind_ = PictureKind::kNone;
};

}  // namespace tovu::hub

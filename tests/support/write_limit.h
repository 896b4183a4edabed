// Fault injection for file writes: while a ScopedFileSizeLimit lives, no
// file of this process can grow past a given size. A write that would cross
// it writes what fits and then fails (EFBIG), as on a full disk, and a file
// creation still works; reading, renaming and deleting are untouched. It
// needs no privilege and no special file system.
//
// Thread: the limit holds for every thread of the process (it is the
// process's RLIMIT_FSIZE, with SIGXFSZ ignored so the write fails instead
// of ending the program), so create it only in tests whose other threads
// should see it too, and never two at once. Log files of the test program
// that are already larger stop growing meanwhile.
#pragma once

#include <cstdint>

namespace tovu::testing {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uint64_t max_file_bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // False when the system offers no such limit (the test should skip).
  bool active() const { return active_; }

 private:
  bool active_ = false;
  std::uint64_t saved_soft_ = 0;
  void* saved_handler_ = nullptr;
};

}  // namespace tovu::testing

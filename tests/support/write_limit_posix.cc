/*
 * Lowers the soft file-size limit while a ScopedFileSizeLimit lives, ignoring SIGXFSZ so oversize
 * writes fail with EFBIG; the destructor restores the saved soft limit and handler, but only when
 * setrlimit succeeded.
 */
#include "tests/support/write_limit.h"

#include <signal.h>
#include <sys/resource.h>

namespace tovu::testing {

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t max_file_bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  saved_soft_ = limit.rlim_cur;
  // Without this the first write past the limit would end the program.
  saved_handler_ = reinterpret_cast<void*>(signal(SIGXFSZ, SIG_IGN));
  // Only the soft limit moves, so raising it back later stays within the hard limit.
  limit.rlim_cur = static_cast<rlim_t>(max_file_bytes);
  active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (!active_) signal(SIGXFSZ, reinterpret_cast<void (*)(int)>(saved_handler_));
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  if (!active_) return;
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(saved_soft_);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, reinterpret_cast<void (*)(int)>(saved_handler_));
}

}  // namespace tovu::testing

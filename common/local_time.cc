#include "common/local_time.h"

#include <mutex>

namespace tovu {

// std::localtime shares one buffer per process; the lock keeps our callers
// apart, and this form builds on every platform.
bool LocalTimeOf(std::time_t moment, std::tm* out) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  const std::tm* t = std::localtime(&moment);
  if (t == nullptr) return false;
  *out = *t;
  return true;
}

}  // namespace tovu

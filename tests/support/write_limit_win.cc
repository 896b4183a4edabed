#include "tests/support/write_limit.h"

namespace tovu::testing {

// No per-process file size limit here: active() stays false and the fault
// tests skip.
ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t) {}
ScopedFileSizeLimit::~ScopedFileSizeLimit() = default;

}  // namespace tovu::testing

#include "tests/support/killed_child.h"

namespace tovu::testing {

// No fork here: the crash tests skip.
bool RunInChildKilledAfter(const std::function<void()>&, int) { return false; }

}  // namespace tovu::testing

// The local calendar time of a moment, on every platform and thread-safe.
#pragma once

#include <ctime>

namespace tovu {

// False when the moment cannot be represented.
bool LocalTimeOf(std::time_t moment, std::tm* out);

}  // namespace tovu

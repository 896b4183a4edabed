#include "platform/os_version.h"

namespace tovu::platform {

std::string CurrentOsLabel() { return "linux"; }

}  // namespace tovu::platform

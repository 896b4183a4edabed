#include "platform/elevation.h"

#include <unistd.h>

namespace tovu::platform {

bool RunsAsAdministrator() { return geteuid() == 0; }

}  // namespace tovu::platform

#include "hub/core/cloud_seam.h"

#include "hub/core/launcher.h"

namespace tovu::hub {

bool RestartAfterSelfUpdate() { return StartHub("-t=restart"); }

}  // namespace tovu::hub

// libcurl's process-wide initialisation, done once before the first handle
// of the hub is made (the cloud request and the download service share it).
#pragma once

namespace tovu::hub {

// Thread-safe; true when libcurl is ready.
bool EnsureCurlGlobalInit();

}  // namespace tovu::hub

// Netsling.dll's entry points, bound once by name for the programs and
// libraries that load it at run time (Plexinfo.dll, the account service).
//
// Threads: Bind() once, then the pointers are read-only; Netsling's own
// threads call the handlers.
#pragma once

#include <string>
#include <vector>

#include "netsling/netsling.h"
#include "platform/dynlib.h"

namespace tovu::account {

struct NetslingBinding {
  int (*http_init)() = nullptr;
  int (*http_init_log)(const char* folder) = nullptr;
  int (*create_content_request_utf8)(const char* url, netsling_content_handler handler,
                                     void* context, int reserved) = nullptr;

  // Loads |path| through |binder| and looks every entry point up. Returns the
  // names that are missing (all of them when the library did not load);
  // present entry points are usable either way.
  std::vector<std::string> Bind(platform::SDKInstance* binder);
};

}  // namespace tovu::account

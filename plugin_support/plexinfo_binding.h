// Plexinfo.dll's entry points the account service calls, bound once by name
// (the library's own declarations: plugin_support/plexinfo.h).
//
// Threads: Bind() once, then the pointers are read-only.
#pragma once

#include <string>
#include <vector>

#include "platform/dynlib.h"

namespace tovu::account {

struct PlexinfoBinding {
  void (*set_cur_plugin_name)(const char16_t* name, int admin) = nullptr;
  void (*start_plugin_service_qq)() = nullptr;

  // Looks every entry point up in |binder| (loaded on first use). Returns the
  // names that are missing (all of them when the library did not load);
  // present entry points are usable either way.
  std::vector<std::string> Bind(platform::SDKInstance* binder);
};

}  // namespace tovu::account

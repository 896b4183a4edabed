// Plexinfo.dll's entry points for the programs that load it by name, bound
// once (the library's own declarations: plugin_support/plexinfo.h): the
// account service's (PlexinfoBinding) and the hub's (PlexinfoHubBinding).
//
// Threads: Bind() once, then the pointers are read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "plugin_support/account_records.h"

namespace tovu::account {

struct PlexinfoBinding {
  void (*set_cur_plugin_name)(const char16_t* name, int admin) = nullptr;
  void (*start_plugin_service_qq)() = nullptr;

  // Looks every entry point up in |binder| (loaded on first use). Returns the
  // names that are missing (all of them when the library did not load);
  // present entry points are usable either way.
  std::vector<std::string> Bind(platform::SDKInstance* binder);
};

// (window handed back, result code, the request's text)
using PlexinfoLoginCallback = void (*)(std::uint32_t window, std::int32_t result,
                                       const char* text);
using PlexinfoShowInfoCallback = void (*)(TOVUShowInfo info);

struct PlexinfoHubBinding {
  void (*set_cur_plugin_name)(const char16_t* name, int admin) = nullptr;
  void (*set_main_hwnd)(std::uint32_t window) = nullptr;
  void (*query_show_plugin_info)(PlexinfoShowInfoCallback callback) = nullptr;
  bool (*query_is_login)() = nullptr;
  void (*query_login)(PlexinfoLoginCallback callback, const char* text) = nullptr;
  bool (*query_login_out)() = nullptr;

  // As PlexinfoBinding::Bind; missing names in the order above.
  std::vector<std::string> Bind(platform::SDKInstance* binder);
};

}  // namespace tovu::account

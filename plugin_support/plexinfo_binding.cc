#include "plugin_support/plexinfo_binding.h"

#include <type_traits>

#include "plugin_support/plexinfo.h"

namespace tovu::account {

// The binding's types are the library's own.
static_assert(std::is_same_v<decltype(PlexinfoBinding::set_cur_plugin_name),
                             decltype(&::SetCurPluginName)>);
static_assert(std::is_same_v<decltype(PlexinfoBinding::start_plugin_service_qq),
                             decltype(&::StartPluginServiceQQ)>);

std::vector<std::string> PlexinfoBinding::Bind(platform::SDKInstance* binder) {
  std::vector<std::string> missing;
  auto bind = [&](auto& slot, const char* name) {
    slot = binder->GetFunctionAs<std::remove_reference_t<decltype(slot)>>(name);
    if (!slot) missing.push_back(name);
  };
  bind(set_cur_plugin_name, "SetCurPluginName");
  bind(start_plugin_service_qq, "StartPluginServiceQQ");
  return missing;
}

}  // namespace tovu::account

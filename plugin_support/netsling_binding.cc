/*
 * Resolves each Netsling entry point by name into its typed slot through the loader, and collects
 * every name that came back null, in the order the names were bound.
 */
#include "plugin_support/netsling_binding.h"

namespace tovu::account {

std::vector<std::string> NetslingBinding::Bind(platform::SDKInstance* binder) {
  std::vector<std::string> missing;
  auto bind = [&](auto& slot, const char* name) {
    slot = binder->GetFunctionAs<std::remove_reference_t<decltype(slot)>>(name);
    if (!slot) missing.push_back(name);
  };
  bind(http_init, "http_init");
  bind(http_init_log, "http_init_log");
  bind(create_content_request_utf8, "create_content_request_utf8");
  return missing;
}

}  // namespace tovu::account

/*
 * Fills the account service's and the hub's tables of Plexinfo entry points by name. The
 * static_asserts check at compile time that each slot's type equals the library's own exported
 * declaration, so a changed signature breaks the build instead of calling through a mismatched
 * pointer. One Binder resolves every slot and records the missing names in the order they were
 * bound.
 */
#include "plugin_support/plexinfo_binding.h"

#include <type_traits>
#include <utility>

#include "plugin_support/plexinfo.h"

namespace tovu::account {

// The binding's types are the library's own.
static_assert(std::is_same_v<decltype(PlexinfoBinding::set_cur_plugin_name),
                             decltype(&::SetCurPluginName)>);
static_assert(std::is_same_v<decltype(PlexinfoBinding::start_plugin_service_qq),
                             decltype(&::StartPluginServiceQQ)>);

// The hub table is checked slot by slot against the export of the same name.
static_assert(std::is_same_v<decltype(PlexinfoHubBinding::set_cur_plugin_name),
                             decltype(&::SetCurPluginName)>);
static_assert(std::is_same_v<decltype(PlexinfoHubBinding::set_main_hwnd),
                             decltype(&::SetMainHwnd)>);
static_assert(std::is_same_v<decltype(PlexinfoHubBinding::query_show_plugin_info),
                             decltype(&::QueryShowPluginInfo)>);
static_assert(std::is_same_v<decltype(PlexinfoHubBinding::query_is_login),
                             decltype(&::QueryIsLogin)>);
static_assert(std::is_same_v<decltype(PlexinfoHubBinding::query_login),
                             decltype(&::QueryLogin)>);
static_assert(std::is_same_v<decltype(PlexinfoHubBinding::query_login_out),
                             decltype(&::QueryLoginOut)>);

namespace {

// Binds each slot by name, collecting the names that are missing.
class Binder {
 public:
  explicit Binder(platform::SDKInstance* library) : library_(library) {}
  // Slot is deduced from the member, so GetFunctionAs asks for exactly that pointer type. A null
  // result leaves the slot null and adds the name.
  template <typename Slot>
  void operator()(Slot& slot, const char* name) {
    slot = library_->GetFunctionAs<Slot>(name);
    if (!slot) missing_.push_back(name);
  }
  // Callable only on an rvalue, so the collected names are moved out once, after the last slot is
  // bound; Bind reaches it through std::move(bind).
  std::vector<std::string> missing() && { return std::move(missing_); }

 private:
  platform::SDKInstance* library_;
  std::vector<std::string> missing_;
};

}  // namespace

std::vector<std::string> PlexinfoBinding::Bind(platform::SDKInstance* library) {
  Binder bind(library);
  bind(set_cur_plugin_name, "SetCurPluginName");
  bind(start_plugin_service_qq, "StartPluginServiceQQ");
  return std::move(bind).missing();
}

// The missing names come back in the order of these calls, which is the order the header gives to
// callers.
std::vector<std::string> PlexinfoHubBinding::Bind(platform::SDKInstance* library) {
  Binder bind(library);
  bind(set_cur_plugin_name, "SetCurPluginName");
  bind(set_main_hwnd, "SetMainHwnd");
  bind(query_show_plugin_info, "QueryShowPluginInfo");
  bind(query_is_login, "QueryIsLogin");
  bind(query_login, "QueryLogin");
  bind(query_login_out, "QueryLoginOut");
  return std::move(bind).missing();
}

}  // namespace tovu::account

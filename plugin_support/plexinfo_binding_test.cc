/*
 * Tests PlexinfoBinding::Bind against the real library at TOVU_PLEXINFO, with chosen exports
 * hidden by an overriding Resolve, and against a path that does not load. Each case checks the
 * missing names returned and which slots were set.
 */
#include "plugin_support/plexinfo_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovu::account {
namespace {

// The real library with entry points hidden by name.
class HidingSDK : public platform::SDKInstance {
 public:
  HidingSDK(std::string path, std::vector<std::string> hidden)
      : SDKInstance(std::move(path)), hidden_(std::move(hidden)) {}

 protected:
  // Returning null for a hidden name makes the binding see that export as absent. Every other name
  // goes to the base resolver.
  void* Resolve(void* library, const std::string& name) override {
    for (const std::string& hidden : hidden_)
      if (hidden == name) return nullptr;
    return SDKInstance::Resolve(library, name);
  }

 private:
  std::vector<std::string> hidden_;
};

TEST(PlexinfoBindingTest, MissingEntryPointsAreNamed) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> hidden;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"complete", TOVU_PLEXINFO, {}, {}},
      {"one missing", TOVU_PLEXINFO, {"StartPluginServiceQQ"}, {"StartPluginServiceQQ"}},
      {"no library", "/nonexistent/Plexinfo.dll", {}, {"SetCurPluginName", "StartPluginServiceQQ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HidingSDK sdk(c.path, c.hidden);
    PlexinfoBinding binding;
    EXPECT_EQ(binding.Bind(&sdk), c.missing);
    // No case hides SetCurPluginName, so its slot is set exactly when the real library is used.
    // The other slot is set only when nothing is missing.
    EXPECT_EQ(binding.set_cur_plugin_name != nullptr, c.path == TOVU_PLEXINFO);
    EXPECT_EQ(binding.start_plugin_service_qq != nullptr, c.missing.empty());
  }
}

}  // namespace
}  // namespace tovu::account

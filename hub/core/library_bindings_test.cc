#include "hub/core/library_bindings.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hub/testing/log_collector.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using testing::LogCollector;

std::string InstallPlexinfo(const char* hint, const char* library) {
  const std::string folder = tovu::testing::MakeScratchDir(hint);
  std::filesystem::copy_file(library, folder + "/Plexinfo.dll");
  return folder;
}

TEST(LibraryBindingsTest, MissingExportIsLoggedByNameOnceAndOnlyItsFeatureIsOff) {
  const std::string folder = InstallPlexinfo("partial", TOVU_PARTIAL_PLEXINFO);
  LogCollector log;
  LibraryBindResult result;
  const account::PlexinfoHubBinding& api = BindPlexinfo(folder, &result);
  EXPECT_TRUE(result.loaded);
  EXPECT_EQ(result.missing, std::vector<std::string>{"QueryLoginOut"});
  EXPECT_EQ(api.query_login_out, nullptr);
  EXPECT_NE(api.query_is_login, nullptr) << "the other entry points still work";
  EXPECT_NE(api.set_main_hwnd, nullptr);

  const account::PlexinfoHubBinding& again = BindPlexinfo(folder);
  EXPECT_EQ(&again, &api) << "bound once per path";
  EXPECT_EQ(log.Count("missing export QueryLoginOut in " + folder + "/Plexinfo.dll"), 1);
}

TEST(LibraryBindingsTest, CompleteLibraryBindsEveryEntryPointSilently) {
  const std::string folder = InstallPlexinfo("complete", TOVU_RECORDING_PLEXINFO);
  LogCollector log;
  LibraryBindResult result;
  const account::PlexinfoHubBinding& api = BindPlexinfo(folder, &result);
  EXPECT_TRUE(result.loaded);
  EXPECT_TRUE(result.missing.empty());
  EXPECT_NE(api.query_login_out, nullptr);
  EXPECT_EQ(log.Count("missing export"), 0);
}

TEST(LibraryBindingsTest, MissingLibraryLeavesEveryFeatureOff) {
  const std::string folder = tovu::testing::MakeScratchDir("empty");
  LogCollector log;
  LibraryBindResult result;
  EXPECT_EQ(BindTallyx(folder, &result), nullptr);
  EXPECT_FALSE(result.loaded);
  const ScrivoApi& scrivo = BindScrivo(folder);
  EXPECT_EQ(scrivo.StartScrivo, nullptr);
  EXPECT_EQ(scrivo.CloseScrivo, nullptr);
  BindTallyx(folder);
  EXPECT_EQ(log.Count("not loaded, its features are off: " + folder + "/Tallyx.dll"), 1);
}

}  // namespace
}  // namespace tovu::hub

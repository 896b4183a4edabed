// The registry store on a disk that fills up: a change that cannot be
// written fails and every value stored before reads back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "tests/support/hermetic.h"
#include "tests/support/write_limit.h"

namespace tovu::platform {
namespace {

using testing::ReadFile;
using testing::ScopedFileSizeLimit;

// Two values are stored first so the hive file exists and is non-empty; its exact bytes become the
// baseline that both refused changes below must leave untouched.
TEST(RegistryWriteFault, FailedChangeKeepsEveryStoredValue) {
  constexpr RegHive kCU = RegHive::kCurrentUser;
  ASSERT_TRUE(RegSetValue(kCU, "Software\\TovuSoft\\Fault", "InstallPath", RegValue::Sz("/opt/tovu")));
  ASSERT_TRUE(RegSetValue(kCU, "Software\\TovuSoft\\Fault", "Count", RegValue::Dword(7)));
  const std::string hive = RegHiveFile(kCU);
  const std::string before = ReadFile(hive);
  ASSERT_FALSE(before.empty());
  {
    // The limit is only a few bytes above the current hive size, so a rewrite carrying a 2000-byte
    // text or a 500-character key name cannot fit.
    ScopedFileSizeLimit limit(before.size() + 8);
    if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
    std::string error;
    EXPECT_FALSE(RegSetValue(kCU, "Software\\TovuSoft\\Fault", "Big",
                             RegValue::Sz(std::string(2000, 'b')), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(RegCreateKey(kCU, "Software\\TovuSoft\\Fault\\" + std::string(500, 'k')));
  }
  // Comparing the whole file, not just parsed values, shows that neither failed write replaced the
  // hive, and that no partial write replaced it either.
  EXPECT_EQ(ReadFile(hive), before);
  EXPECT_EQ(RegQueryString(kCU, "Software\\TovuSoft\\Fault", "InstallPath"), "/opt/tovu");
  EXPECT_EQ(RegQueryValue(kCU, "Software\\TovuSoft\\Fault", "Count"), RegValue::Dword(7));
  EXPECT_FALSE(RegQueryValue(kCU, "Software\\TovuSoft\\Fault", "Big"));
}

}  // namespace
}  // namespace tovu::platform

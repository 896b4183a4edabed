// The OS label table.
#include "platform/os_version.h"

#include <gtest/gtest.h>

namespace tovu::platform {
namespace {

TEST(OsVersionTest, LabelTable) {
  struct Case {
    uint32_t major, minor;
    std::optional<uint32_t> build;
    const char* label;
  } cases[] = {
      {5, 0, {}, "xp"},          {5, 1, {}, "xp"},         {5, 2, {}, "xp"},
      {5, 3, {}, "win7"},        {6, 0, {}, "xp"},         {6, 1, {}, "win7"},
      {6, 2, {}, "win10"},       {6, 2, 21999, "win10"},   {6, 2, 22000, "win11"},
      {6, 2, 0xF0005A2B, "win11"},  // flag bits above the low 16 are ignored
      {6, 2, 0xF0000F00, "win10"},
      {6, 3, {}, "win7"},        {10, 0, 22631, "win7"},   {4, 0, {}, "win7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " build " +
                 std::to_string(c.build.value_or(0)));
    EXPECT_EQ(OsLabelFor({c.major, c.minor, c.build}), c.label);
  }
  EXPECT_EQ(CurrentOsLabel(), "linux");
}

}  // namespace
}  // namespace tovu::platform

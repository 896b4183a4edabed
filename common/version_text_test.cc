#include "common/version_text.h"

#include <gtest/gtest.h>

namespace tovu {
namespace {

TEST(VersionTextTest, CompareVersion) {
  struct Case {
    const char* first;
    const char* second;
    int expected;
  } cases[] = {
      {"1.2.3.4", "1.2.10.0", 1},
      {"2.0", "1.9.9.9", -1},
      {"1.2.3.4", "1.2.3.4", 0},
      {"1.0", "1.0.0.0", 0},       // missing parts are 0
      {"", "0.0.0.0", 0},
      {"-1", "0.0.0.0", 1},        // "not installed" is older than anything
      {"1.2.3.5", "1.2.3.4", -1},  // last part decides
      {"1.2.x.9", "1.2.0.0", 0},   // reading stops at "x": 1.2.0.0
      {"1..3.4", "1.0.0.0", 0},    // stops at the empty part
      {"10.0.0.0", "9.99.99.99", -1},
      {"1.2.3.4.5", "1.2.3.4", 0},  // a fifth part is not read
      {" 1. 2", "1.2", 0},          // %d skips leading blanks
      {"v1.2", "0.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
    EXPECT_EQ(CompareVersion(c.first, c.second), c.expected);
    EXPECT_EQ(CompareVersion(c.second, c.first), -c.expected);
  }
}

TEST(VersionTextTest, ParseAndFormat) {
  EXPECT_EQ(ParseVersion("3.1.4"), (VersionParts{3, 1, 4, 0}));
  EXPECT_EQ(ParseVersion("99999999999.1"), (VersionParts{2147483647, 1, 0, 0}));
  EXPECT_EQ(FormatVersion({1, 0, 12, 345}), "1.0.12.345");
  EXPECT_EQ(FormatVersion(ParseVersion("-1")), "-1.0.0.0");
}

}  // namespace
}  // namespace tovu

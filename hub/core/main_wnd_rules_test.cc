/*
 * Checks the window-free rules against fixed inputs: DPI sizes and their 100 ms throttle, 96-DPI
 * conversion, login record fields with and without their zeros, escaping in the user JSON, and
 * which texts count as template ids.
 */
#include "hub/core/main_wnd_rules.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tovu::hub {
namespace {

TEST(MainWndRulesTest, DpiGivesZoomAndMinimumSize) {
  EXPECT_EQ(SizesForDpi(96), (DpiSizes{1.0, 912, 720}));
  EXPECT_EQ(SizesForDpi(144), (DpiSizes{1.5, 1368, 1080}));
  EXPECT_EQ(SizesForDpi(192), (DpiSizes{2.0, 1824, 1440}));
}

TEST(MainWndRulesTest, DpiChangesWithin100MsAreIgnored) {
  DpiTracker dpi;
  dpi.SetInitial(96);
  EXPECT_EQ(dpi.Change(144, 1000), (DpiSizes{1.5, 1368, 1080}));
  // This call comes 50 ms after the change at 1000, so it is ignored and current() stays 144. At
  // 1100 the gap is exactly 100, which is not less than the throttle, so that change passes.
  EXPECT_EQ(dpi.Change(192, 1050), std::nullopt);
  EXPECT_EQ(dpi.current(), 144);
  EXPECT_EQ(dpi.Change(192, 1100), (DpiSizes{2.0, 1824, 1440}));
  EXPECT_DOUBLE_EQ(dpi.scale(), 2.0);
  EXPECT_EQ(To96Dpi(1368, 1.5), 912);
  EXPECT_EQ(To96Dpi(1081, 1.5), 721);
}

TEST(MainWndRulesTest, LoginRecordFields) {
  char record[kLoginRecordSize] = {};
  std::memcpy(record + 4, "u1234", 5);
  std::memcpy(record + 24, "{\"vip\":1}", 9);
  LoginRecord login = ParseLoginRecord(record, sizeof record);
  EXPECT_EQ(login.user_id, "u1234");
  EXPECT_EQ(login.details, "{\"vip\":1}");
  // A user id without its zero ends at its field.
  std::memset(record + 4, 'a', 20);
  EXPECT_EQ(ParseLoginRecord(record, sizeof record).user_id, std::string(20, 'a'));
  // With size 10, the user id field at offset 4 is clamped to 6 bytes.
  EXPECT_EQ(ParseLoginRecord(record, 10).user_id, std::string(6, 'a')) << "short record";
  EXPECT_EQ(ParseLoginRecord(nullptr, 0).user_id, "");
}

TEST(MainWndRulesTest, UserJsonIsEscaped) {
  EXPECT_EQ(UserJson(""), R"({"userId":""})");
  EXPECT_EQ(UserJson("u1"), R"({"userId":"u1"})");
  // Quotes and backslashes are escaped, while '<' and '/' pass through as they are.
  EXPECT_EQ(UserJson("a\"b\\c</script>"), R"({"userId":"a\"b\\c</script>"})");
}

TEST(MainWndRulesTest, TemplateIdIsTheWholeTextTheRequestCarried) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<int> id;
  };
  // "99999999999" has eleven digits, so the length check rejects it before any range test. "-5"
  // fails on its sign character.
  const Case cases[] = {
      {"one digit", "5", 5},
      {"below 100", "99", 99},
      {"100", "100", 100},
      {"seven digits", "1002005", 1002005},
      {"empty", "", std::nullopt},
      {"letters after", "7ab", std::nullopt},
      {"letters before", "xx12", std::nullopt},
      {"sign", "-5", std::nullopt},
      {"beyond int", "99999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TemplateIdOfLoginText(c.text), c.id) << c.name;
}

}  // namespace
}  // namespace tovu::hub

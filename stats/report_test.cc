#include "stats/report.h"

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/text.h"

namespace tovu::stats {
namespace {

ReportValues Values(std::u16string action_type, std::u16string source_id = u"tovu") {
  ReportValues v;
  v.os_label = u"linux";
  v.machine_number = u"MN1";
  v.hub_version = u"1.0.0.1";
  v.action_type = std::move(action_type);
  v.source_id = std::move(source_id);
  v.event_id = u"101 10 100";
  v.click_type = 1;
  return v;
}

TEST(ReportBody, KeysInOrderAndAdsDataOnlyForAds) {
  struct Case {
    const char* name;
    ReportValues values;
    std::string expected_tail;
  };
  const std::string head =
      R"({"appId":"tovu","srpx":"","osver":"linux","mac":"MN1","appname":"","pos":"","bdvid":"","setupname":"","appver":"1.0.0.1","sdkver":"",)";
  const Case cases[] = {
      {"uninst ends with actype", Values(u"uninst", u""), R"("actype":"uninst"})"},
      {"ads in capitals keeps its spelling", Values(u"ADS", u"_to_v_u_"),
       R"("actype":"ADS","adsdata":[{"id":"tovu","wlid":"101 10 100","clicktype":"1"}]})"},
      {"empty source id", Values(u"ads", u""),
       R"("actype":"ads","adsdata":[{"id":"","wlid":"101 10 100","clicktype":"1"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(head + c.expected_tail, BuildReportBody(c.values));
  }
}

TEST(ReportBody, QuotesAndBackslashesAreEscapedInUtf16BeforeGbk) {
  ReportValues v = Values(u"uninst");
  v.machine_number = u"a\"b\\c";
  // "誠" has 0x5C as its second GBK byte: escaping must not touch it.
  v.package_name = u"誠";
  std::string body = BuildReportBody(v);
  EXPECT_NE(std::string::npos, body.find(R"("mac":"a\"b\\c")"));
  EXPECT_NE(std::string::npos, body.find("\"appname\":\"" + Utf16ToGbk(u"誠") + "\""));
}

TEST(FormPayload, EncodesBytesAndSignsMachineNumberTimeAndSalt) {
  const std::string salt = "St4tsSaltTovu2026";
  std::string body = Utf16ToGbk(u"a -_中");
  EXPECT_EQ("data=a+%2D%5F%D6%D0&sign=" + Md5Hex("MN1" "1700000000" + salt) + "&time=1700000000",
            BuildFormPayload(body, u"MN1", 1700000000, salt));
  EXPECT_EQ("data=&sign=" + Md5Hex("1700000000" + salt) + "&time=1700000000",
            BuildFormPayload("", u"", 1700000000, salt))
      << "an empty machine number leaves time and salt";
  EXPECT_EQ("data=&sign=" + Md5Hex("0" + salt) + "&time=0", BuildFormPayload("", u"", 0, salt));
}

TEST(EventId, FitsNinetyNineGbkBytesWithoutSplittingACharacter) {
  EXPECT_EQ(99u, FitEventId(std::u16string(120, u'7')).size());
  std::u16string chinese(60, u'中');
  std::u16string fitted = FitEventId(chinese);
  EXPECT_EQ(49u, fitted.size());
  EXPECT_EQ(98u, Utf16ToGbk(fitted).size());
  EXPECT_EQ(u"101 10 100", FitEventId(u"101 10 100"));
}

}  // namespace
}  // namespace tovu::stats

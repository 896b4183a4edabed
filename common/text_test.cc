#include "common/text.h"

#include <clocale>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tovu {
namespace {

TEST(TextTest, Utf8Utf16RoundTripIncludingSurrogatePairs) {
  const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  EXPECT_EQ(utf16, (std::u16string{u'a', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
}

TEST(TextTest, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"stray trail byte", "a\x80" "b", u"a\uFFFDb"},
      {"truncated at end", "a\xE4\xB8", u"a\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},  // never "/"
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"lead byte then ASCII", "\xE4" "ab", u"\uFFFDab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xD800, u'y'}), "x\xEF\xBF\xBDy");
}

TEST(TextTest, GbkRoundTripOfChineseAndEuro) {
  const std::u16string text = u"截图工具 a-1 \u20AC";
  bool complete = false;
  const std::string gbk = Utf16ToGbk(text, GbkMode::kStopAtFirstFailure, &complete);
  EXPECT_TRUE(complete);
  // 截 = BD D8, 图 = CD BC; code page 936 puts the euro at 0x80.
  EXPECT_EQ(gbk.substr(0, 4), "\xBD\xD8\xCD\xBC");
  EXPECT_EQ(gbk.back(), '\x80');
  EXPECT_EQ(GbkToUtf16(gbk, GbkMode::kReplace, &complete), text);
  EXPECT_TRUE(complete);
}

TEST(TextTest, GbkModesForCharactersOutsideTheCodePage) {
  // U+0E01 (Thai) and U+1F600 (outside the BMP) have no GBK form.
  const std::u16string text = u"ab\u0E01cd\U0001F600e";
  bool complete = true;
  EXPECT_EQ(Utf16ToGbk(text, GbkMode::kStopAtFirstFailure, &complete), "ab");
  EXPECT_FALSE(complete);
  EXPECT_EQ(Utf16ToGbk(text, GbkMode::kReplace, &complete), "ab?cd?e");
  EXPECT_FALSE(complete);
  // A lone surrogate at the very end.
  EXPECT_EQ(Utf16ToGbk(std::u16string{u'a', 0xD800}, GbkMode::kReplace), "a?");
}

TEST(TextTest, InvalidGbkBytes) {
  bool complete = true;
  // 0xFF is never a GBK byte; 0xD6 at the end is a lead byte without trail.
  EXPECT_EQ(GbkToUtf16("a\xFF" "b\xD6", GbkMode::kReplace, &complete),
            u"a\uFFFDb\uFFFD");
  EXPECT_FALSE(complete);
  EXPECT_EQ(GbkToUtf16("a\xFF" "b", GbkMode::kStopAtFirstFailure), u"a");
}

TEST(TextTest, GbkDoesNotDependOnOrChangeTheProcessLocale) {
  const std::string before = setlocale(LC_ALL, nullptr);
  EXPECT_EQ(Utf16ToGbk(u"中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(before, setlocale(LC_ALL, nullptr));
}

TEST(TextTest, GbkConversionIsThreadSafe) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        const std::u16string s = u"线程" + std::u16string(1, u'0' + t);
        if (GbkToUtf16(Utf16ToGbk(s)) != s) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(TextTest, FormEncodeWorksOnBytes) {
  EXPECT_EQ(FormEncode("aZ09 -_.~"), "aZ09+%2D%5F%2E%7E");
  EXPECT_EQ(FormEncode(Utf16ToGbk(u"中")), "%D6%D0");
  EXPECT_EQ(FormEncode(std::string("\0=", 2)), "%00%3D");
}

TEST(TextTest, AsciiCaseInsensitiveCompare) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase(u"InstallMoudle", u"installMOUDLE"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase(u"abc", u"abcd"));
  // Only ASCII folds: É and é stay different.
  EXPECT_FALSE(EqualsIgnoreAsciiCase(u"\u00C9", u"\u00E9"));
  EXPECT_TRUE(EqualsIgnoreAsciiCase(std::string("ADS"), std::string("ads")));
}

}  // namespace
}  // namespace tovu

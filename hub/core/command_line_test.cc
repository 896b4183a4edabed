#include "hub/core/command_line.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace tovu::hub {
namespace {

std::string Show(const std::vector<ParamPair>& pairs) {
  std::string out;
  for (const ParamPair& p : pairs) out += "[" + Utf16ToUtf8(p.key) + "|" + Utf16ToUtf8(p.value) + "]";
  return out;
}

struct PairCase {
  const char* name;
  std::u16string text;
  std::string pairs;  // Show() of the expected pairs
};

TEST(CommandLineTest, FormsPairsFromTokens) {
  const PairCase cases[] = {
      {"empty", u"", ""},
      {"blanks only", u"  \t ", ""},
      {"dash key=value", u"-t=dispatch", "[t|dispatch]"},
      {"dash key then value token", u"-t dispatch", "[t|dispatch]"},
      {"bare key=value", u"t=dispatch", "[t|dispatch]"},
      {"many dashes stripped", u"---tray=1", "[tray|1]"},
      {"dashes only stay whole", u"-- x", "[--|x]"},
      {"quoted value keeps blanks", u"-l=\"C:\\a b\\c.pdf?D:\\e.pdf?\"",
       "[l|C:\\a b\\c.pdf?D:\\e.pdf?]"},
      {"quote inside a token", u"-l=\"a b\"c", "[l|a bc]"},
      {"key with two = stays pending", u"-a=b=c -f=1", "[a=b=c|][f|1]"},
      {"pending key takes next token as value", u"-a=b=c x", "[a=b=c|x]"},
      {"bare token without = is a value", u"hello", "[|hello]"},
      {"bare token with two = is a value", u"a=b=c", "[|a=b=c]"},
      {"pending key, then dash pair", u"-tray -f=101", "[tray|][f|101]"},
      {"key with empty value", u"-d= -f=3", "[d|][f|3]"},
      {"lone = gives nothing", u"=", ""},
      {"value token after complete pair", u"-t=x y", "[t|x][|y]"},
      {"tab separates", u"-s=pdf_tools\t-f=5", "[s|pdf_tools][f|5]"},
      {"unbalanced quote keeps what was read", u"-d=pdf2word -l=\"a b", "[d|pdf2word][l|a b]"},
      {"two spaces before -f", u"-d=pdf2word  -f=102", "[d|pdf2word][f|102]"},
      {"program path token first", u"C:\\Velmora.exe -tray=1", "[|C:\\Velmora.exe][tray|1]"},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(FormPairs(TokenizeCommandLine(c.text))), c.pairs);
  }
}

TEST(CommandLineTest, LookupTakesFirstValueAndStripsDashesOfTheKey) {
  CommandLineParams params(u"-s=pdf_tools -s=video_tools -F=9 -f=7");
  EXPECT_EQ(params.Get(u"s"), u"pdf_tools");
  EXPECT_EQ(params.Get(u"--s"), u"pdf_tools");
  EXPECT_EQ(params.Get(u"f"), u"7");  // keys are case-sensitive
  EXPECT_EQ(params.Get(u"d"), u"");
  EXPECT_EQ(params.Get(u"-"), u"");
}

TEST(CommandLineTest, ParsesSwitchIntegersLikeTheRuntime) {
  struct Case {
    const char* name;
    std::u16string text;
    int value;
  } cases[] = {
      {"plain", u"102", 102},      {"empty", u"", 0},
      {"letters", u"abc", 0},      {"trailing letters", u"12ab", 12},
      {"sign", u"-5", -5},         {"leading blank", u" 7", 7},
      {"overflow", u"99999999999", 2147483647},
      {"underflow", u"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseSwitchInt(c.text), c.value);
  }
}

}  // namespace
}  // namespace tovu::hub

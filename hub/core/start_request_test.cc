/*
 * Table-driven checks of the start decisions, with each case parsed from a raw command line by
 * CommandLineParams, so parsing and decision are tested together. The tables fix the accepted
 * switch spellings, which value of a repeated key counts, the origin code's padding, the
 * precedence of "s" over "d", the catalogue lookups of a later start, start-size clamping and the
 * countdown rewrite.
 */
#include "hub/core/start_request.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace tovu::hub {
namespace {

// "t" is accepted as "-t=x", "-t x" or "t=x"; only the first "t" is used, and case matters.
TEST(StartRequestTest, DecidesTheStartMode) {
  struct Case {
    const char* name;
    std::u16string text;
    StartMode mode;
  } cases[] = {
      {"none", u"", StartMode::kNormal},
      {"dispatch", u"-t=dispatch -o=pdf2word", StartMode::kDispatch},
      {"dispatch as two tokens", u"-t dispatch", StartMode::kDispatch},
      {"dispatch without dash", u"t=dispatch", StartMode::kDispatch},
      {"regright", u"-t=regright", StartMode::kRegisterMenu},
      {"animation", u"-t=animation", StartMode::kCountdown},
      {"restart", u"-t=restart", StartMode::kRestart},
      {"tray keeper", u"-t=traykeeper -rs=0", StartMode::kTrayKeeper},
      {"first t wins", u"-t=restart -t=dispatch", StartMode::kRestart},
      {"case matters", u"-t=Restart", StartMode::kNormal},
      {"other value", u"-t=show", StartMode::kNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideStartMode(CommandLineParams(c.text)), c.mode);
  }
}

// The expected values are origin code, request mode, request code, window shown and feedback; the
// tray-keeper fields are not compared.
TEST(StartRequestTest, FillsTheStartRequest) {
  struct Case {
    const char* name;
    std::u16string text;
    StartRequest request;
  } cases[] = {
      {"no switches", u"", {u"100", 0, -1, true, false}},
      {"tray alone sets origin 101", u"-tray=1", {u"101", 0, -1, false, false}},
      {"tray with origin", u"-tray=1 -f=7", {u"  7", 0, -1, false, false}},
      {"tray other value", u"-tray=2", {u"100", 0, -1, true, false}},
      {"select category", u"-s=video_tools -f=123", {u"123", 0, 11, true, false}},
      {"select module", u"-s=scr_long", {u"101", 0, 193, true, false}},
      {"unknown s keeps origin", u"-s=nothing -f=5", {u"100", 0, -1, true, false}},
      {"s wins over d", u"-s=pdf_tools -d=pdf2word", {u"101", 0, 10, true, false}},
      {"open module", u"-d=pdf2word  -f=102", {u"102", 1, 101, true, false}},
      {"open category", u"-d=pdf_tools", {u"101", 1, 10, true, false}},
      {"unknown d still sets origin", u"-d=nothing -f=9", {u"  9", 0, -1, true, false}},
      {"f zero is 101", u"-d=pdf2word -f=0", {u"101", 1, 101, true, false}},
      {"f not a number is 101", u"-d=pdf2word -f=abc", {u"101", 1, 101, true, false}},
      {"f wider than three", u"-d=pdf2word -f=12345", {u"12345", 1, 101, true, false}},
      {"feedback", u"-sfk=1", {u"100", 0, -1, true, true}},
      {"feedback other value", u"-sfk=yes", {u"100", 0, -1, true, false}},
      {"key given twice uses the first", u"-d=pdf2word -d=pdf_tools -f=3 -f=4",
       {u"  3", 1, 101, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRequest got = MakeStartRequest(CommandLineParams(c.text));
    // Compared as UTF-8 text. The leading spaces of codes such as "  7" are part of the value,
    // while a five-digit code is kept whole.
    EXPECT_EQ(Utf16ToUtf8(got.origin_code), Utf16ToUtf8(c.request.origin_code));
    // Select cases give mode 0 and open cases mode 1; an unknown key leaves mode 0 and code -1.
    EXPECT_EQ(got.request_mode, c.request.request_mode);
    EXPECT_EQ(got.request_code, c.request.request_code);
    EXPECT_EQ(got.show_main_window, c.request.show_main_window);
    EXPECT_EQ(got.show_feedback, c.request.show_feedback);
  }
}

// A category key selects itself and its default module, which is none for "recommand". A module
// finds its category through its package, while "cad_edit" and an unknown key give no category.
TEST(StartRequestTest, ResolvesWhatALaterStartOpens) {
  struct Case {
    const char* d;
    std::u16string category;
    std::u16string module;
  } cases[] = {
      {"pdf_tools", u"pdf_tools", u"pdf2word"},
      {"pdf2word", u"pdf_tools", u"pdf2word"},
      {"scr_rect", u"pic_tools", u"scr_rect"},
      {"cad_edit", u"", u"cad_edit"},  // no package: no category to select
      {"recommand", u"recommand", u""},
      {"nothing", u"", u"nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    OpenTarget target = ResolveOpenTarget(Utf8ToUtf16(c.d));
    EXPECT_EQ(target.category, c.category);
    EXPECT_EQ(target.module, c.module);
  }
}

// One case per branch: each side raised to 912x720, kept when larger, or maximised when max is set
// or both sides are zero.
TEST(StartRequestTest, StartSizeFromExitIni) {
  struct Case {
    const char* name;
    int width, height, max;
    StartSize size;
  } cases[] = {
      {"small is raised to the minimum", 800, 600, 0, {false, 912, 720}},
      {"large stays", 1400, 900, 0, {false, 1400, 900}},
      {"both zero maximises", 0, 0, 0, {true, 0, 0}},
      {"max set maximises", 1400, 900, 1, {true, 0, 0}},
      {"one zero is raised", 0, 800, 0, {false, 912, 800}},
      {"negative is raised", -5, -5, 0, {false, 912, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideStartSize(c.width, c.height, c.max), c.size);
  }
}

TEST(StartRequestTest, CountdownStartsTheHubInTheTray) {
  EXPECT_EQ(CountdownCommandLine(u"-t=animation"), u"-tray=1");
  // Every occurrence is replaced, and the other switches keep their places.
  EXPECT_EQ(CountdownCommandLine(u"-f=5 -t=animation -s=x -t=animation"),
            u"-f=5 -tray=1 -s=x -tray=1");
  // Without "-t=animation" the text comes back unchanged.
  EXPECT_EQ(CountdownCommandLine(u"-t=restart"), u"-t=restart");
}

}  // namespace
}  // namespace tovu::hub

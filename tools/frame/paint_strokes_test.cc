#include "tools/frame/paint_strokes.h"

#include <gtest/gtest.h>

#include "tools/frame/module.h"

namespace tovu::tools {
namespace {

TEST(PaintStrokesTest, ReadsWhatTheWindowWrites) {
  const std::vector<PaintStroke> strokes = {{24, {{10, 10}, {200, 10}, {200, 90}}}, {8, {{50, 60}}}};
  const std::string text = FormatStrokes(strokes);
  EXPECT_EQ(text, "24:10,10,200,10,200,90;8:50,60");
  std::vector<PaintStroke> back;
  std::string error;
  ASSERT_TRUE(ParseStrokes(text, &back, &error)) << error;
  EXPECT_EQ(back, strokes);

  ASSERT_TRUE(ParseStrokes("", &back, &error));
  EXPECT_TRUE(back.empty());
  // A stroke without points is not written at all.
  EXPECT_EQ(FormatStrokes({{5, {}}, {3, {{1, 2}}}}), "3:1,2");
}

TEST(PaintStrokesTest, RejectsMalformedStrokes) {
  const char* const bad[] = {
      "10",             // no points
      "10:",            // no points after the width
      ":1,2",           // no width
      "0:1,2",          // width below 1
      "4001:1,2",       // width above the largest brush
      "5:1,2,3",        // odd number of coordinates
      "5:1,-2",         // negative coordinate
      "5:1,2;;6:3,4",   // empty stroke between two
      "5:1,2 6:3,4",    // no separator
      "5:1,1000001",    // coordinate too large
      "5:1.5,2",        // not whole
  };
  for (const char* text : bad) {
    std::vector<PaintStroke> strokes = {{1, {{0, 0}}}};
    std::string error;
    EXPECT_FALSE(ParseStrokes(text, &strokes, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(PaintStrokesTest, StrokeOptionsAreCheckedWithTheOtherOptions) {
  ModuleSpec m;
  m.id = "paint";
  m.options = {{"strokes", "涂抹", OptionType::kStrokes, "", 0, 0, {}}};
  Options out;
  std::string error;
  EXPECT_TRUE(ValidateOptions(m, {{"strokes", "12:0,0,5,5"}}, &out, &error)) << error;
  EXPECT_EQ(out.at("strokes"), "12:0,0,5,5");
  EXPECT_FALSE(ValidateOptions(m, {{"strokes", "12:0,0,5"}}, &out, &error));
  EXPECT_NE(error.find("strokes"), std::string::npos) << error;
}

}  // namespace
}  // namespace tovu::tools

/*
 * Tests three things: option validation against a three-option rotate spec, the round trip of
 * ticked names through JoinNames and SplitNames, and module ordering with event-id lookup. Each
 * validation case expects either an error message or a full set of options, with defaults filled
 * in.
 */
#include "tools/frame/module.h"

#include <gtest/gtest.h>

#include "tools/frame/program_modules.h"

namespace tovu::tools {
namespace {

// A choice "angle" that defaults to 90 from its list, free "ranges" with an empty default, and an
// integer "quality" that defaults to 75 within 1 to 100.
ModuleSpec Rotate() {
  ModuleSpec m;
  m.id = "pdfrotate";
  m.options = {{"angle", "角度", OptionType::kChoice, "90", 0, 0, {"90", "180", "270"}},
               {"ranges", "页码", OptionType::kRanges, "", 0, 0, {}},
               {"quality", "质量", OptionType::kInteger, "75", 1, 100, {}}};
  return m;
}

TEST(ValidateOptionsTest, FillsDefaultsAndRejectsWhatDoesNotFit) {
  struct Case {
    const char* name;
    Options given;
    bool ok;
  };
  const Case cases[] = {
      {"defaults only", {}, true},
      {"all valid", {{"angle", "270"}, {"ranges", "1-2,4"}, {"quality", "100"}}, true},
      {"unknown option is an error", {{"angel", "90"}}, false},
      {"choice outside the list", {{"angle", "45"}}, false},
      {"integer below range", {{"quality", "0"}}, false},
      {"integer with junk", {{"quality", "50x"}}, false},
      {"malformed ranges", {{"ranges", "1--2"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options out;
    std::string error;
    EXPECT_EQ(ValidateOptions(Rotate(), c.given, &out, &error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    // All three options come out even when none were given, so defaults fill whatever is missing.
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out["angle"], c.given.count("angle") ? c.given.at("angle") : "90");
    EXPECT_EQ(out["quality"], c.given.count("quality") ? c.given.at("quality") : "75");
  }
}

// Ticked names travel in one option value; names with commas or
// backslashes (folder names may hold them) come back whole.
TEST(NameListTest, JoinedNamesSplitBackWhole) {
  const std::vector<std::vector<std::string>> lists = {
      {"缓存:appA", "缩略图"},
      {"缓存:a,b", "c"},
      {"缓存:back\\slash", "end\\"},
      {"only"},
      {},
  };
  for (const auto& names : lists) EXPECT_EQ(SplitNames(JoinNames(names)), names) << JoinNames(names);
  // A comma is escaped as "\," and a backslash is doubled, so {"a,b", "c\d"} joins to a\,b,c\\d.
  EXPECT_EQ(JoinNames({"a,b", "c\\d"}), "a\\,b,c\\\\d");
  // Typed by hand: spaces around names and empty entries do not count.
  EXPECT_EQ(SplitNames(" 缩略图 , ,回收站 "), (std::vector<std::string>{"缩略图", "回收站"}));
}

TEST(ProgramModulesTest, CatalogueOrderPageNamesAndEventIds) {
  ToolProgram program;
  program.package = "pdfedit";
  for (const char* id : {"pdfrotate", "pdfmerge", "pdfencode", "pdf2pic"}) {
    ModuleSpec m;
    m.id = id;
    program.modules.push_back(m);
  }
  // pdf2pic is expected to be dropped and the other three ordered by the catalogue, not by the
  // order they were added.
  auto modules = OrderedModules(program);
  // pdf2pic belongs to another package; the rest follow the catalogue.
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_EQ(modules[0].spec->id, "pdfencode");
  EXPECT_EQ(modules[0].label, "PDF加密");
  EXPECT_EQ(modules[1].spec->id, "pdfmerge");
  EXPECT_EQ(modules[2].spec->id, "pdfrotate");

  // The last three characters carry the statistics number (pdfmerge: 109,
  // pdfrotate: 116).
  EXPECT_EQ(ModuleForEventId(modules, "  1203109"), 1u);
  EXPECT_EQ(ModuleForEventId(modules, "1203116"), 2u);
  // An unknown number, an empty id and non-digits in the last three characters all give 0.
  EXPECT_EQ(ModuleForEventId(modules, "1203999"), 0u);
  EXPECT_EQ(ModuleForEventId(modules, ""), 0u);
  EXPECT_EQ(ModuleForEventId(modules, "12031x9"), 0u);
}

}  // namespace
}  // namespace tovu::tools

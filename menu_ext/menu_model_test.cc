// Loading the menu description file and building the menu model, as a
// table of small description files.
#include "menu_ext/menu_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/support/hermetic.h"

namespace tovu::menu_ext {
namespace {

// "-" separator, "title#id" item, "title{...}" pop-up; items joined by " ".
std::string Describe(const std::vector<MenuItem>& items) {
  // Recursive, so a whole menu with its pop-ups compares as one string.
  std::string out;
  for (const MenuItem& item : items) {
    if (!out.empty()) out += " ";
    switch (item.kind) {
      case MenuItem::Kind::kSeparator: out += "-"; break;
      case MenuItem::Kind::kCommand: out += item.title + "#" + std::to_string(item.id); break;
      case MenuItem::Kind::kPopup: out += item.title + "{" + Describe(item.children) + "}"; break;
    }
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// |loads| is LoadModelText's expected result; |menu| is the Describe text and |commands| the
// commands joined with commas.
struct ModelCase {
  const char* name;
  const char* json;
  const char* extension;
  bool loads;
  const char* menu;
  const char* commands;
};

// For ".pdf" every entry but NoFormat passes, ".PDF" included after lowering; the tree holds PDF
// (1) and Lock (5), PDF's children are ToWord and Merge, and Deep and Orphan have no top entry as
// father, so neither appears.
constexpr char kTree[] = R"([
  {"title":"PDF","father":"root","order":1,"format":".pdf .docx","command":"pdfhub"},
  {"title":"ToWord","father":"PDF","order":1,"format":".pdf","command":"pdf2word"},
  {"title":"Merge","father":"PDF","order":2,"format":".PDF","command":"pdfmerge","upline":"true"},
  {"title":"Deep","father":"ToWord","order":3,"format":".pdf","command":"deep"},
  {"title":"Lock","father":"root","order":5,"format":".pdf .doc","command":"lock","downline":"true"},
  {"title":"NoFormat","father":"root","order":6,"command":"nf"},
  {"title":"Orphan","father":"Nobody","order":1,"format":".pdf","command":"orphan"}
])";

// For ".doc" only PDF (through ".docx") and Lock match: PDF has no matching children, so it is a
// plain item and "pdfhub" is pushed. In EqualOrdersLaterWins B replaces A at order 1 and C's order
// 0 sorts first.
const ModelCase kModelCases[] = {
    {"ParentWithChildrenIsAPopup", kTree, ".pdf", true, "PDF{ToWord#0 - Merge#1} Lock#2 -",
     "pdf2word,pdfmerge,lock"},
    {"CapitalExtensionMatchesSmallFormat", kTree, ".PDF", true,
     "PDF{ToWord#0 - Merge#1} Lock#2 -", "pdf2word,pdfmerge,lock"},
    // .doc occurs in ".docx" and ".doc": a substring test.
    {"SubstringMatchOfLongerExtension", kTree, ".doc", true, "PDF#0 Lock#1 -", "pdfhub,lock"},
    // No child matches .docx: the parent is an ordinary item with its command.
    {"ParentWithoutMatchingChildrenIsAnItem", kTree, ".docx", true, "PDF#0", "pdfhub"},
    {"NothingMatches", kTree, ".mp3", true, "", ""},
    {"ParentNotMatchingHidesMatchingChildren",
     R"([{"title":"P","father":"root","order":1,"format":".doc","command":"p"},
         {"title":"C","father":"P","order":1,"format":".pdf","command":"c"},
         {"title":"T","father":"root","order":2,"format":".pdf","command":"t"}])",
     ".pdf", true, "T#0", "t"},
    {"EqualOrdersLaterWins",
     R"([{"title":"A","father":"root","order":1,"format":".pdf","command":"a"},
         {"title":"B","father":"root","order":1,"format":".pdf","command":"b"},
         {"title":"C","father":"root","order":0,"format":".pdf","command":"c"}])",
     ".pdf", true, "C#0 B#1", "c,b"},
    {"RootIsExactAndCaseSensitive",
     R"([{"title":"A","father":"Root","order":1,"format":".pdf","command":"a"},
         {"title":"B","father":"root ","order":2,"format":".pdf","command":"b"},
         {"title":"C","father":"root","order":3,"format":".pdf","command":"c"}])",
     ".pdf", true, "C#0", "c"},
    {"EntryWithoutTitleTakesNoIdButKeepsCommand",
     R"([{"father":"root","order":1,"format":".pdf","command":"x","upline":"true"},
         {"title":"B","father":"root","order":2,"format":".pdf","command":"b"}])",
     ".pdf", true, "- B#0", "x,b"},
    {"NonStringFormatIgnored",
     R"([{"title":"A","father":"root","order":1,"format":7,"command":"a"}, 5, "x"])", ".pdf",
     true, "", ""},
    {"RootNotAnArrayIsEmpty", R"({"title":"A"})", ".pdf", true, "", ""},
    {"InvalidJsonFails", R"([{"title":"A",])", ".pdf", false, "", ""},
    {"ByteOrderMarkFails", "\xEF\xBB\xBF[]", ".pdf", false, "", ""},
    {"TrailingTextFails", R"([] [])", ".pdf", false, "", ""},
};

class ModelTest : public ::testing::TestWithParam<ModelCase> {};

// The table also checks that the returned identifier count equals the number of command items
// found anywhere in the tree.
TEST_P(ModelTest, BuildsTheMenu) {
  const ModelCase& c = GetParam();
  MenuTables tables;
  ASSERT_EQ(LoadModelText(c.json, c.extension, &tables), c.loads);
  MenuModel menu;
  IconContext icons;
  // Built even after a failed load: the tables stay empty, so the menu must be too.
  const uint32_t used = BuildMenu(&tables, &menu, 0, 0, icons);
  EXPECT_EQ(Describe(menu.items), c.menu);
  EXPECT_EQ(Join(tables.commands), c.commands);
  size_t titled = 0;
  // std::function, since a lambda cannot name itself to recurse.
  std::function<void(const std::vector<MenuItem>&)> count = [&](const auto& items) {
    for (const MenuItem& i : items) {
      if (i.kind == MenuItem::Kind::kCommand) ++titled;
      count(i.children);
    }
  };
  count(menu.items);
  EXPECT_EQ(used, titled);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelTest, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuBuildTest, InsertsAtTheIndexWithIdentifiersFromTheFirst) {
  MenuTables tables;
  ASSERT_TRUE(LoadModelText(kTree, ".pdf", &tables));
  MenuModel menu;
  MenuItem existing;
  existing.title = "Open";
  menu.items = {existing, existing};
  // Inserted at index 1 between the two "Open" items, which keep their id 0; the three new items
  // take 100 to 102.
  EXPECT_EQ(BuildMenu(&tables, &menu, 1, 100, IconContext{}), 3u);
  EXPECT_EQ(Describe(menu.items), "Open#0 PDF{ToWord#100 - Merge#101} Lock#102 - Open#0");
}

TEST(MenuBuildTest, FileLinesAreJoinedWithoutSeparators) {
  const std::string path = platform::JoinPath(testing::MakeScratchDir("model"), "Mission.json");
  // A line break inside a string disappears, as joining the lines does.
  ASSERT_TRUE(testing::WriteFile(
      path, "[{\"title\":\"Split\r\nTitle\",\"father\":\"root\",\n\"order\":1,\"format\":\".pdf\","
            "\"command\":\"c\"}]\n"));
  MenuTables tables;
  ASSERT_TRUE(LoadModelFile(path, ".pdf", &tables));
  MenuModel menu;
  BuildMenu(&tables, &menu, 0, 0, IconContext{});
  EXPECT_EQ(Describe(menu.items), "SplitTitle#0");
  // The missing file fails to open, so the load is false.
  EXPECT_FALSE(LoadModelFile(path + ".missing", ".pdf", &tables));
}

TEST(MenuBuildTest, HostileDescriptionFilesGiveNoMenu) {
  const std::string folder = testing::MakeScratchDir("hostile");
  const std::string entry =
      R"({"title":"T","father":"root","order":1,"format":".pdf","command":"c"})";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"nested 200000 levels", std::string(200000, '[') + std::string(200000, ']')},
      {"bigger than a megabyte", "[" + entry + "," + std::string(2 << 20, ' ') + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = platform::JoinPath(folder, "Mission.json");
    ASSERT_TRUE(testing::WriteFile(path, c.text));
    MenuTables tables;
    EXPECT_FALSE(LoadModelFile(path, ".pdf", &tables));
    EXPECT_TRUE(tables.tree.empty());
  }
}

TEST(MenuBuildTest, IconsAndTheirFallback) {
  const std::string folder = testing::MakeScratchDir("icons");
  ASSERT_TRUE(testing::WriteFile(platform::JoinPath(folder, "a.ico"), "ico"));
  ASSERT_TRUE(testing::WriteFile(platform::JoinPath(folder, "logo.ico"), "ico"));
  MenuTables tables;
  ASSERT_TRUE(LoadModelText(
      R"([{"title":"A","father":"root","order":1,"format":".pdf","command":"a","bkico":"a.ico"},
          {"title":"B","father":"root","order":2,"format":".pdf","command":"b","bkico":"gone.ico"},
          {"title":"C","father":"root","order":3,"format":".pdf","command":"c"}])",
      ".pdf", &tables));
  for (bool show : {true, false}) {
    SCOPED_TRACE(show);
    // A fresh copy for each pass, since BuildMenu appends to the commands of the tables it is
    // given.
    MenuTables copy = tables;
    MenuModel menu;
    std::string last;
    IconContext icons{folder, platform::JoinPath(folder, "logo.ico"), show, &last};
    BuildMenu(&copy, &menu, 0, 0, icons);
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[0].icon, show ? platform::JoinPath(folder, "a.ico") : "");
    // gone.ico is missing, so B falls back to logo.ico; C has no bkico and is never decorated.
    EXPECT_EQ(menu.items[1].icon, show ? platform::JoinPath(folder, "logo.ico") : "");
    EXPECT_EQ(menu.items[2].icon, "");
    // The object's icon path is the icon of the entry decorated last.
    EXPECT_EQ(last, platform::JoinPath(folder, "gone.ico"));
  }
}

TEST(MenuBuildTest, InstalledDescriptionFileUsesKnownToolsOnly) {
  MenuTables tables;
  ASSERT_TRUE(LoadModelFile(std::string(TOVU_ICON_DIR) + "/Mission.json", ".pdf", &tables));
  MenuModel menu;
  std::string last;
  // The fallback is empty, so each decorated item needs its own icon file in the installed folder.
  IconContext icons{TOVU_ICON_DIR, "", true, &last};
  const uint32_t used = BuildMenu(&tables, &menu, 0, 0, icons);
  EXPECT_GT(used, 5u);
  // Identifiers and commands line up only when every titled leaf has a
  // command: the file must be written that way.
  EXPECT_EQ(tables.commands.size(), used);
  EXPECT_EQ(tables.commands.front(), "pdf2word");
  // Only top-level items are checked; pop-up children may lack icons.
  for (const MenuItem& item : menu.items) {
    if (item.kind != MenuItem::Kind::kSeparator) {
      EXPECT_FALSE(item.icon.empty()) << item.title;
    }
  }
}

}  // namespace
}  // namespace tovu::menu_ext

#include "hub/core/recent_lists.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/ini_profile.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "platform/paths.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using Ids = std::vector<std::u16string>;

class RecentListsTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = tovu::testing::MakeScratchDir("lists"); }
  std::string File(const char* name) const { return platform::JoinPath(folder_, name); }
  std::string folder_;
};

// The first |n| tool modules of the catalogue.
Ids ToolModules(size_t n) {
  Ids ids;
  for (const ModuleRow& row : ModuleTable())
    if (ids.size() < n && IsToolModule(row.id)) ids.emplace_back(row.id);
  return ids;
}

TEST_F(RecentListsTest, RecordKeepsOneEntryAtTheEnd) {
  RecentList list;
  for (const char16_t* id : {u"pdf2word", u"audio_cut", u"pdf2word", u"cad_edit", u"nothing"})
    list.Record(id);
  EXPECT_EQ(list.ids(), (Ids{u"audio_cut", u"pdf2word"})) << "no package or unknown: not recorded";
}

TEST_F(RecentListsTest, SavesElevenMostRecentFirstAndReadsThemBackInFileOrder) {
  const Ids modules = ToolModules(15);
  RecentList list;
  for (const auto& id : modules) list.Record(id);
  ASSERT_TRUE(list.Save(folder_));
  EXPECT_EQ(tovu::testing::ReadFile(File(kRecentFile)).substr(0, 2), "\xff\xfe") << "UTF-16LE";
  const auto keys = GetProfileKeyNames(kRecentSection, File(kRecentFile));
  EXPECT_EQ(keys, Ids(modules.rbegin(), modules.rbegin() + 11));
  EXPECT_EQ(GetProfileString(kRecentSection, keys.front(), u"", File(kRecentFile)), u"1");

  RecentList loaded;
  loaded.Load(folder_);
  EXPECT_EQ(loaded.ids(), keys) << "the most recent is at the start after a restart";
}

TEST_F(RecentListsTest, PageGetsAtMostSevenMostRecentFirst) {
  for (size_t n : {0u, 3u, 9u}) {
    SCOPED_TRACE(n);
    const Ids modules = ToolModules(n);
    RecentList list;
    for (const auto& id : modules) list.Record(id);
    EXPECT_EQ(list.ForPage(), Ids(modules.rbegin(), modules.rbegin() + std::min<size_t>(n, 7)));
  }
}

TEST_F(RecentListsTest, LoadDropsWhatIsNoToolAndWhatDoesNotFitTheBuffer) {
  const std::string path = File(kRecentFile);
  ASSERT_TRUE(CreateUtf16File(path));
  // 20 names of 17 characters and their zeros exceed 260 characters.
  for (const char16_t* id : {u"pdf2word", u"cad_edit", u"recommand", u"bogus", u"audio_cut"})
    ASSERT_TRUE(WriteProfileString(kRecentSection, id, u"1", path));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(WriteProfileString(kRecentSection, u"padding_name_" + Utf8ToUtf16(std::to_string(1000 + i)), u"1", path));
  ASSERT_TRUE(WriteProfileString(kRecentSection, u"ocr_text", u"1", path));
  RecentList list;
  list.Load(folder_);
  EXPECT_EQ(list.ids(), (Ids{u"pdf2word", u"audio_cut"})) << "ocr_text lies beyond the buffer";
}

TEST_F(RecentListsTest, FavouritesAscendingJoinedByBars) {
  Favourites favourites;
  favourites.Add(145);
  favourites.Add(101);
  favourites.Add(101);
  favourites.Add(-1);   // unknown id from the page
  favourites.Add(135);  // cad_edit: no package
  favourites.Add(19);   // a category, not a module
  ASSERT_TRUE(favourites.Save(folder_));
  EXPECT_EQ(GetProfileKeyNames(kFavoriteSection, File(kFavoriteFile)), Ids{u"101|145"});
  EXPECT_EQ(favourites.ForPage(), (Ids{u"pdf2word", u"audio_convert"}));

  Favourites loaded;
  loaded.Load(folder_);
  EXPECT_EQ(loaded.codes(), (std::set<int>{101, 145}));
  loaded.Remove(101);
  loaded.Remove(102);
  EXPECT_EQ(loaded.codes(), std::set<int>{145});
}

TEST_F(RecentListsTest, FavouritesLoadKeepsOnlyToolModules) {
  const std::string path = File(kFavoriteFile);
  ASSERT_TRUE(CreateUtf16File(path));
  ASSERT_TRUE(WriteProfileString(kFavoriteSection, u"-1|189|x|135|150", u"1", path));
  ASSERT_TRUE(WriteProfileString(kFavoriteSection, u"102", u"1", path));  // only the first key
  Favourites favourites;
  favourites.Load(folder_);
  EXPECT_EQ(favourites.codes(), (std::set<int>{150, 189}));
}

TEST_F(RecentListsTest, EmptyListsLeaveNoFile) {
  ASSERT_TRUE(tovu::testing::WriteFile(File(kFavoriteFile), "old"));
  ASSERT_TRUE(tovu::testing::WriteFile(File(kRecentFile), "old"));
  EXPECT_TRUE(Favourites().Save(folder_));
  EXPECT_TRUE(RecentList().Save(folder_));
  EXPECT_FALSE(std::filesystem::exists(File(kFavoriteFile)));
  EXPECT_FALSE(std::filesystem::exists(File(kRecentFile)));
  Favourites missing;
  missing.Load(folder_);
  EXPECT_TRUE(missing.codes().empty());
}

}  // namespace
}  // namespace tovu::hub

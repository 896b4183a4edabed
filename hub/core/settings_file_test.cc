/*
 * Checks the settings-file functions in a scratch installation folder and reads results back
 * through the same functions, the INI layer or the raw bytes. The tests cover file creation with a
 * UTF-16LE byte-order mark, the length limit of a read, the all-or-nothing install record, and
 * whole-file reading across sections.
 */
#include "hub/core/settings_file.h"

#include <gtest/gtest.h>

#include "common/ini_profile.h"
#include "common/text.h"
#include "platform/paths.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  // SetUp runs before each test, so each test works in the folder made for it.
  void SetUp() override { folder_ = testing::MakeScratchDir("install"); }
  std::string Path(const char* name) const { return platform::JoinPath(folder_, name); }
  std::string folder_;
};

TEST_F(SettingsFileTest, FirstReadCreatesAUtf16FileThatWritesKeep) {
  std::u16string value = u"untouched";
  ASSERT_TRUE(ReadSetting(folder_, "recently.ini", u"RecentlyMoudle", u"a", u"def", &value));
  EXPECT_EQ(value, u"def");
  // The first read left a file that holds only the two-byte UTF-16LE byte-order mark, with no
  // section.
  EXPECT_EQ(testing::ReadFile(Path("recently.ini")), std::string("\xFF\xFE", 2));
  ASSERT_TRUE(WriteSetting(folder_, "recently.ini", u"RecentlyMoudle", u"a", u"中文"));
  // After a write the mark is still first, and the Chinese value reads back unchanged.
  EXPECT_EQ(testing::ReadFile(Path("recently.ini")).substr(0, 2), std::string("\xFF\xFE", 2));
  ASSERT_TRUE(ReadSetting(folder_, "recently.ini", u"RecentlyMoudle", u"a", u"", &value));
  EXPECT_EQ(value, u"中文");
  // An empty folder fails without touching any file.
  EXPECT_FALSE(ReadSetting("", "recently.ini", u"RecentlyMoudle", u"a", u"", &value));
}

TEST_F(SettingsFileTest, ValuesThatDoNotFitAreNotRead) {
  struct Case {
    size_t length;
    bool read;
  } cases[] = {{1021, true}, {1022, false}, {1023, false}, {1500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Each case overwrites the same key, so it reads only its own length.
    ASSERT_TRUE(WriteSetting(folder_, kInstallPluginFile, kInstallSection, u"pdfconvert",
                             std::u16string(c.length, u'x')));
    std::u16string value = u"before";
    EXPECT_EQ(ReadSetting(folder_, kInstallPluginFile, kInstallSection, u"pdfconvert", u"", &value),
              c.read);
    EXPECT_EQ(value.size(), c.read ? c.length : 6u);
    EXPECT_EQ(InstalledProgramValue(folder_, u"pdfconvert").size(), c.read ? c.length : 0u);
  }
}

TEST_F(SettingsFileTest, InstallRecordWritesTheCategoryOnce) {
  ASSERT_TRUE(WriteInstallRecord(folder_, u"pdf_tools"));
  // Writing a category again keeps one entry per key, as the four expected pairs below show.
  ASSERT_TRUE(WriteInstallRecord(folder_, u"pdf_tools"));  // reinstall: same keys
  ASSERT_TRUE(WriteInstallRecord(folder_, u"cad_tools"));
  // A category with no packages gives false, and nothing is written.
  EXPECT_FALSE(WriteInstallRecord(folder_, u"recommand"));
  const std::string ini = Path(kInstallPluginFile);
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(GetProfileSection(kInstallSection, ini),
            (Pairs{{u"pdfconvert", u"pdf_tools\\Paginex.exe"},
                   {u"other2pdf", u"pdf_tools\\Docsmelt.exe"},
                   {u"pdfedit", u"pdf_tools\\Quillary.exe"},
                   {u"cadconvert", u"cad_tools\\Draftlon.exe"}}));
  EXPECT_EQ(GetProfileSectionNames(ini), std::vector<std::u16string>{u"InstallMoudle"});
}

TEST_F(SettingsFileTest, WholeFileReadingSeesEverySection) {
  EXPECT_TRUE(ReadRegistrationList(folder_).empty());
  ASSERT_TRUE(WriteInstallRecord(folder_, u"wx_tools"));
  ASSERT_TRUE(WriteSetting(folder_, kInstallPluginFile, u"Extra", u"helper", u"Helper.exe"));
  ASSERT_TRUE(WriteSetting(folder_, kInstallPluginFile, u"Extra", u"deep", u"a\\b\\c.exe"));
  auto list = ReadRegistrationList(folder_);
  // One wx_tools entry plus the two Extra keys, in file order.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].file_name, u"Duplexa.exe");
  EXPECT_EQ(list[1].section, u"Extra");
  EXPECT_EQ(list[1].file_name, u"Helper.exe") << "no backslash: the whole value";
  EXPECT_EQ(list[2].file_name, u"b\\c.exe") << "after the first backslash";
  // The hub's own lookup ignores other sections.
  EXPECT_EQ(InstalledProgramValue(folder_, u"helper"), u"");
}

}  // namespace
}  // namespace tovu::hub

#include "hub/cloud/version_check.h"

#include <gtest/gtest.h>

#include "hub/cloud/download_moudle.h"
#include <filesystem>

#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

UpdateItem Item(int position, const char* ver, bool global, bool forced = false,
                const char* url = "", const char* size = "") {
  UpdateItem item;
  item.id = "i" + std::to_string(position);
  item.ver = ver;
  item.is_g = global;
  item.is_q = forced;
  item.url = url;
  item.updatesize = size;
  item.position = position;
  return item;
}

TEST(CheckEntry, MarksAndCurrentVersion) {
  struct Case {
    const char* name;
    std::vector<UpdateItem> items;
    InstalledState installed;
    std::vector<bool> marks;
    const char* current;
  };
  const Case cases[] = {
      {"parts compare as numbers", {Item(0, "1.10.0.0", true)}, {{"1.2.0.0"}, ""}, {true},
       "1.2.0.0"},
      {"1.2 equals 1.2.0.0", {Item(0, "1.2.0.0", true)}, {{"1.2"}, ""}, {false}, "-1"},
      {"last older program wins", {Item(0, "2.0", true)}, {{"1.5", "-1", "1.1"}, ""}, {true},
       "1.1"},
      {"nothing installed marks nothing", {Item(0, "9.0", true), Item(1, "9.0", false)},
       {{"-1", "-1", "-1"}, "1.0"}, {false, false}, "-1"},
      {"one-program category not installed", {Item(0, "9.0", false)}, {{"-1"}, "1.0"}, {false},
       "-1"},
      {"unknown key has no programs", {Item(0, "9.0", true)}, {{}, ""}, {false}, "-1"},
      {"version file against non-global item", {Item(0, "1.0.0.2", false)},
       {{"5.0"}, "1.0.0.1"}, {true}, "1.0.0.1"},
      {"missing version file skips non-global", {Item(0, "9.0", false)}, {{"1.0"}, ""}, {false},
       "-1"},
      {"newer installed is not marked", {Item(0, "1.0", true)}, {{"2.0"}, ""}, {false}, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModInfo info;
    info.updata = c.items;
    EntryCheck check = CheckEntry(info, c.installed);
    EXPECT_EQ(c.marks, check.marks);
    EXPECT_EQ(c.current, check.current_version);
  }
}

TEST(UpdateChoice, PackageOfferAndForcedSelection) {
  struct Case {
    const char* name;
    std::vector<UpdateItem> items;
    std::vector<bool> marks;
    const char* url;
    bool offered;
    bool forced;
    bool page_only;
  };
  const Case cases[] = {
      {"nothing marked", {Item(0, "1", true, false, "u0")}, {false}, "", false, false, false},
      {"last marked item's url", {Item(0, "1", false, false, "u0"), Item(1, "1", false, false, "u1")},
       {true, true}, "u1", true, false, true},
      {"both kinds take the whole package",
       {Item(0, "1", true, false, "u0"), Item(1, "1", false, false, "u1")}, {true, true}, "dl",
       true, false, true},
      {"a forced mark hides the entry from the offer",
       {Item(0, "1", true, true, "u0"), Item(1, "1", true, false, "u1")}, {true, true}, "u1",
       false, true, false},
      {"forced but not marked stays out", {Item(0, "1", true, true, "u0"), Item(1, "1", true)},
       {false, true}, "", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModInfo info;
    info.dl_url = "dl";
    info.updata = c.items;
    for (size_t i = 0; i < c.marks.size(); ++i) info.updata[i].needs_update = c.marks[i];
    EXPECT_EQ(c.url, ChooseUpdatePackage(info));
    EXPECT_EQ(c.offered, IsOffered(info));
    EXPECT_EQ(c.forced, HasForcedUpdate(info));
    EXPECT_EQ(c.page_only, OnlyPageChanged(info));
  }
}

TEST(UpTimeText, DayLosesItsLastDigit) {
  struct Case {
    const char* version;
    const char* text;
  };
  for (const Case& c : {Case{"3.24.5.121", "2024-05-12发布"}, Case{"3.24.5.7", "2024-05-07发布"},
                        Case{"1.0", "2000-00-00发布"}, Case{"x", "2000-00-00发布"}}) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(c.text, UpTimeText(c.version));
  }
}

TEST(BuildUpdateOffers, RowsForOfferedEntries) {
  ModInfoTable table;
  ModInfo hub;
  hub.id = "tovu";
  hub.version = "3.24.5.121";
  hub.updatamsg = "新版本";
  hub.updatesize = "20MB";
  hub.updata = {Item(0, "1", true, false, "", "5MB"), Item(1, "1", false, false, "", "1MB")};
  hub.updata[0].needs_update = hub.updata[1].needs_update = true;
  table["tovu"] = hub;
  ModInfo pdf = hub;
  pdf.id = "pdf_tools";
  pdf.updata[0].needs_update = false;
  table["pdf_tools"] = pdf;
  ModInfo quiet = hub;
  quiet.id = "cad_tools";
  quiet.updata[0].needs_update = quiet.updata[1].needs_update = false;
  table["cad_tools"] = quiet;

  std::vector<PageObject> rows = BuildUpdateOffers(table, {{"tovu", "1.0.0.1"}});
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ((PageObject{{"moudle_id", u"pdf_tools"},
                        {"up_content", u"新版本"},
                        {"up_size", u"1MB"},
                        {"up_time", u"2024-05-12发布"},
                        {"cur_version", u"-1"},
                        {"up_version", u"3.24.5.121"}}),
            rows[0]);
  EXPECT_EQ((PageObject{{"moudle_id", u"tovu"},
                        {"name", u"Tovu"},
                        {"up_content", u"新版本"},
                        {"up_size", u"20MB"},
                        {"up_time", u"2024-05-12发布"},
                        {"cur_version", u"1.0.0.1"},
                        {"up_version", u"3.24.5.121"}}),
            rows[1]);
}

TEST(ReadInstalledState, ProgramsAndVersionFiles) {
  std::string folder = tovu::testing::MakeScratchDir("installed");
  ASSERT_TRUE(tovu::testing::WriteFile(folder + "/Velmora.exe", "no version note"));
  std::filesystem::create_directories(folder + "/webfront/style/js");
  ASSERT_TRUE(tovu::testing::WriteFile(folder + "/webfront/style/js/ver.js", "1.2.3.4\n"));
  std::filesystem::create_directories(folder + "/pdf_tools");
  ASSERT_TRUE(tovu::testing::WriteFile(folder + "/pdf_tools/Paginex.exe", "x"));
  ASSERT_TRUE(tovu::testing::WriteFile(folder + "/pdf_tools/libtvver.dll", "2.0.0.1"));

  InstalledState hub = ReadInstalledState(folder, "tovu");
  EXPECT_EQ((std::vector<std::string>{"0.0.0.0"}), hub.program_versions);
  EXPECT_EQ("1.2.3.4", hub.version_file);
  InstalledState pdf = ReadInstalledState(folder, "pdf_tools");
  EXPECT_EQ((std::vector<std::string>{"-1", "0.0.0.0", "-1"}), pdf.program_versions);
  EXPECT_EQ("2.0.0.1", pdf.version_file);
  // Keys from the document never name files outside the catalogue.
  EXPECT_EQ("", ReadInstalledState(folder, "../pdf_tools").version_file);
}

TEST(ThrottleProgress, FirstThreeThenStepsOfFourNeverHundred) {
  std::optional<double> stored;
  struct Step {
    double total, received;
    std::optional<double> reported;
  };
  const Step steps[] = {
      {0, 10, std::nullopt},          {10000, 5000, 0.03},  {10000, 5300, std::nullopt},
      {10000, 5400, 0.54},            {10000, 5790, std::nullopt},
      {10000, 9996, 0.9996},          {10000, 10000, 1.0},  {10000, 10000, std::nullopt},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    EXPECT_EQ(s.reported, ThrottleProgress(&stored, s.total, s.received));
  }
  EXPECT_EQ(u"m|3.0", ProgressNotice(u"m", 0.03));
  EXPECT_EQ(u"m|47.5", ProgressNotice(u"m", 0.475));
  EXPECT_EQ(u"m|99.9", ProgressNotice(u"m", 0.9996));
  EXPECT_EQ(u"m|101.0", EndNotice(u"m"));
}

TEST(PlainFileNameOfUrl, OnlyTheLastPlainName) {
  struct Case {
    const char* url;
    const char* name;
  };
  for (const Case& c : {Case{"https://h/packages/pdf_tools.zip", "pdf_tools.zip"},
                        Case{"https://h/a/b.zip?x=../../y#z", "b.zip"},
                        Case{"https://h/a/..%2F..%2Fx.zip", "..%2F..%2Fx.zip"},
                        Case{"https://h/a\\..\\evil.zip", "evil.zip"},
                        Case{"https://h/", "package.zip"}, Case{"https://h", "package.zip"},
                        Case{"https://h/a/..", "package.zip"}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.name, PlainFileNameOfUrl(c.url));
  }
}

}  // namespace
}  // namespace tovu::hub

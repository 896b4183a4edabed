// Settings files on a disk that fills up: a write that cannot be completed
// fails and leaves the previous file exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "common/ini_profile.h"
#include "tests/support/hermetic.h"
#include "tests/support/write_limit.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using testing::MakeScratchDir;
using testing::ReadFile;
using testing::Utf16Bytes;
using testing::ScopedFileSizeLimit;
using testing::WriteFile;

// Names in |dir| other than |keep| and lock files: a failed write must not
// leave its temporary file behind.
std::vector<std::string> Leftovers(const std::string& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != keep && e.path().extension() != ".lock") names.push_back(name);
  }
  return names;
}

TEST(WriteFault, IniWriteOnAFullDiskKeepsThePreviousFileIntact) {
  struct Case {
    const char* name;
    std::string before;  // empty: no file yet
  };
  const Case cases[] = {
      {"narrow file", "[UserInfo]\r\nname=old\r\nphone=123\r\n"},
      {"utf-16 file", Utf16Bytes(u"[InstallMoudle]\r\npdfconvert=pdf_tools\\Paginex.exe\r\n")},
      {"no file yet", ""},
  };
  const std::u16string long_value(400, u'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeScratchDir("ini-fault");
    const std::string path = dir + "/setting.ini";
    if (!c.before.empty()) {
      ASSERT_TRUE(WriteFile(path, c.before));
    }
    {
      ScopedFileSizeLimit limit(c.before.size() + 16);
      if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
      std::string error;
      EXPECT_FALSE(WriteProfileString(u"UserInfo", u"name", long_value, path, &error));
      EXPECT_NE(error.find("setting.ini"), std::string::npos) << error;
    }
    if (c.before.empty()) {
      EXPECT_FALSE(PathExists(path));
    } else {
      EXPECT_EQ(ReadFile(path), c.before);
    }
    EXPECT_TRUE(Leftovers(dir, "setting.ini").empty());
    // The same write goes through once there is room: the limit was the cause.
    EXPECT_TRUE(WriteProfileString(u"UserInfo", u"name", long_value, path));
    EXPECT_EQ(GetProfileString(u"UserInfo", u"name", u"", path, 1024), long_value);
  }
}

TEST(WriteFault, ReplacedFileIsWholeOrUntouched) {
  const std::string dir = MakeScratchDir("replace-fault");
  const std::string path = dir + "/data.json";
  ASSERT_TRUE(WriteFile(path, "{\"a\":1}"));
  {
    ScopedFileSizeLimit limit(4096);
    if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
    EXPECT_FALSE(ReplaceFileContents(path, std::string(8192, 'z'), 0600));
    EXPECT_EQ(ReadFile(path), "{\"a\":1}");
    // A replacement that fits still works under the limit.
    EXPECT_TRUE(ReplaceFileContents(path, std::string(4096, 'y'), 0600));
  }
  EXPECT_EQ(ReadFile(path), std::string(4096, 'y'));
  EXPECT_TRUE(Leftovers(dir, "data.json").empty());
}

TEST(WriteFault, SeveralKeysAreWrittenTogetherOrNotAtAll) {
  const std::string dir = MakeScratchDir("keys-fault");
  const std::string path = dir + "/installplugin.ini";
  const std::string before = Utf16Bytes(u"[InstallMoudle]\r\ncadconvert=cad_tools\\Draftlon.exe\r\n");
  ASSERT_TRUE(WriteFile(path, before));
  const std::vector<std::pair<std::u16string, std::u16string>> keys = {
      {u"pdfconvert", u"pdf_tools\\Paginex.exe"},
      {u"other2pdf", u"pdf_tools\\Docsmelt.exe"},
      {u"cadconvert", u"cad_tools\\New.exe"}};
  {
    // Room for about one more line, not for all of them.
    ScopedFileSizeLimit limit(before.size() + 70);
    if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
    EXPECT_FALSE(WriteProfileStrings(u"InstallMoudle", keys, path));
  }
  EXPECT_EQ(ReadFile(path), before);
  // One refused entry refuses them all.
  auto with_bad = keys;
  with_bad.push_back({u"bad=key", u"x"});
  EXPECT_FALSE(WriteProfileStrings(u"InstallMoudle", with_bad, path));
  EXPECT_EQ(ReadFile(path), before);

  ASSERT_TRUE(WriteProfileStrings(u"InstallMoudle", keys, path));
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(GetProfileSection(u"InstallMoudle", path),
            (Pairs{{u"cadconvert", u"cad_tools\\New.exe"},
                   {u"pdfconvert", u"pdf_tools\\Paginex.exe"},
                   {u"other2pdf", u"pdf_tools\\Docsmelt.exe"}}));
  EXPECT_EQ(ReadFile(path).substr(0, 2), "\xFF\xFE");
}

}  // namespace
}  // namespace tovu

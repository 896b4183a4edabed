#include "common/ini_profile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/support/hermetic.h"

namespace tovu {
namespace {

using testing::MakeScratchDir;
using testing::ReadFile;
using testing::Utf16Bytes;
using testing::WriteFile;

class IniProfileTest : public ::testing::Test {
 protected:
  std::string dir_ = MakeScratchDir("ini");
  std::string path_ = dir_ + "/settings.ini";
};

TEST_F(IniProfileTest, Utf16FileStaysUtf16WithBom) {
  ASSERT_TRUE(CreateUtf16File(path_));
  EXPECT_EQ(ReadFile(path_), "\xFF\xFE");
  ASSERT_TRUE(WriteProfileString(u"InstallMoudle", u"pdfconvert",
                                 u"pdf_tools\\Paginex.exe", path_));
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"name", u"用户\U0001F600", path_));
  EXPECT_EQ(ReadFile(path_),
            Utf16Bytes(u"[InstallMoudle]\r\npdfconvert=pdf_tools\\Paginex.exe\r\n"
                       u"[UserInfo]\r\nname=用户\U0001F600\r\n"));
  EXPECT_EQ(GetProfileString(u"userinfo", u"NAME", u"", path_), u"用户\U0001F600");
  // CreateUtf16File leaves an existing file alone.
  ASSERT_TRUE(CreateUtf16File(path_));
  EXPECT_EQ(GetProfileString(u"InstallMoudle", u"pdfconvert", u"", path_),
            u"pdf_tools\\Paginex.exe");
}

TEST_F(IniProfileTest, FileWithoutBomIsGbkText) {
  ASSERT_TRUE(WriteProfileString(u"inst", u"setupname", u"安装", path_));
  EXPECT_EQ(ReadFile(path_), "[inst]\r\nsetupname=\xB0\xB2\xD7\xB0\r\n");
  EXPECT_EQ(GetProfileString(u"inst", u"setupname", u"", path_), u"安装");
  // Characters GBK cannot hold would read back as "?": refused.
  std::string error;
  EXPECT_FALSE(WriteProfileString(u"inst", u"setupname", u"安装\u0E01", path_, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(WriteProfileString(u"inst\u0E01", u"k", u"v", path_));
  EXPECT_FALSE(WriteProfileStrings(u"inst", {{u"a", u"1"}, {u"b", u"\U0001F600"}}, path_));
  EXPECT_EQ(ReadFile(path_), "[inst]\r\nsetupname=\xB0\xB2\xD7\xB0\r\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniProfileTest, RewriteKeepsEverythingItDoesNotChange) {
  const std::string original =
      "; suite settings\n"
      "top=ignored\n"
      "[Main]\r\n"
      "  Width = 800  \r\n"
      "\r\n"
      "; keep me\r\n"
      "url=http://x/?a=b\r\n"
      "bad \xFF line\r\n"
      "\r\n"
      "[Other]\n"
      "k=v";
  ASSERT_TRUE(WriteFile(path_, original));
  EXPECT_EQ(GetProfileString(u"main", u"width", u"", path_), u"800");
  EXPECT_EQ(GetProfileString(u"Main", u"url", u"", path_), u"http://x/?a=b");
  EXPECT_EQ(GetProfileString(u"Main", u"top", u"d", path_), u"d");

  ASSERT_TRUE(WriteProfileString(u"MAIN", u"width", u"1024", path_));
  ASSERT_TRUE(WriteProfileString(u"Main", u"height", u"600", path_));
  ASSERT_TRUE(WriteProfileString(u"New", u"a", u"1", path_));
  EXPECT_EQ(ReadFile(path_),
            "; suite settings\n"
            "top=ignored\n"
            "[Main]\r\n"
            "Width=1024\r\n"
            "\r\n"
            "; keep me\r\n"
            "url=http://x/?a=b\r\n"
            "height=600\r\n"
            "bad \xFF line\r\n"
            "\r\n"
            "[Other]\n"
            "k=v\n"
            "[New]\r\n"
            "a=1\r\n");
}

TEST_F(IniProfileTest, ValuesDefaultsAndQuotes) {
  ASSERT_TRUE(WriteFile(path_,
                        "[s]\nq=\"quoted value\"\nsingle='x'\nhalf=\"open\n"
                        "empty=\ndup=first\ndup=second\n[s]\nlate=1\n"));
  struct Case {
    const char16_t* key;
    const char16_t* expected;
  } cases[] = {
      {u"q", u"quoted value"}, {u"single", u"x"},  {u"half", u"\"open"},
      {u"empty", u""},         {u"dup", u"first"}, {u"late", u"def"},
      {u"missing", u"def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.key));
    EXPECT_EQ(GetProfileString(u"s", c.key, u"def  ", path_), c.expected);
  }
  EXPECT_EQ(GetProfileString(u"s", u"x", u"d", dir_ + "/none.ini"), u"d");
}

TEST_F(IniProfileTest, TruncationAndTheSettingsReadRule) {
  ASSERT_TRUE(CreateUtf16File(path_));
  for (size_t len : {1021u, 1022u, 1023u, 1024u, 3000u}) {
    SCOPED_TRACE(len);
    ASSERT_TRUE(WriteProfileString(u"s", u"k", std::u16string(len, u'v'), path_));
    const std::u16string got = GetProfileString(u"s", u"k", u"", path_);
    EXPECT_EQ(got.size(), std::min<size_t>(len, 1023));
    EXPECT_EQ(GetProfileString(u"s", u"k", u"", path_, 10).size(), 9u);

    std::u16string out = u"untouched";
    const bool ok = ReadSettingString(u"s", u"k", u"", &out, path_);
    EXPECT_EQ(ok, len < 1022);
    EXPECT_EQ(out, ok ? std::u16string(len, u'v') : u"untouched");
  }
  // A long default counts the same way.
  std::u16string out = u"untouched";
  EXPECT_FALSE(ReadSettingString(u"s", u"absent", std::u16string(1022, u'd'), &out, path_));
  EXPECT_EQ(out, u"untouched");
}

TEST_F(IniProfileTest, SettingsReadCreatesMissingFileAsUtf16) {
  std::u16string out = u"x";
  ASSERT_TRUE(ReadSettingString(u"InstallMoudle", u"pdfedit", u"", &out, path_));
  EXPECT_EQ(out, u"");
  EXPECT_EQ(ReadFile(path_), "\xFF\xFE");
  ASSERT_TRUE(WriteProfileString(u"InstallMoudle", u"pdfedit", u"pdf_tools\\Quillary.exe", path_));
  EXPECT_EQ(ReadFile(path_).substr(0, 2), "\xFF\xFE");
}

TEST_F(IniProfileTest, Enumeration) {
  ASSERT_TRUE(WriteFile(path_,
                        "[InstallMoudle]\npdfedit=pdf_tools\\Quillary.exe\n"
                        "; note=not a key\nnoequals\n [ Extra ] \nwxtool = wx_tools\\Duplexa.exe\n"
                        "a=b=c\n[Empty]\n"));
  EXPECT_EQ(GetProfileSectionNames(path_),
            (std::vector<std::u16string>{u"InstallMoudle", u"Extra", u"Empty"}));
  EXPECT_EQ(GetProfileKeyNames(u"extra", path_),
            (std::vector<std::u16string>{u"wxtool", u"a"}));
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(GetProfileSection(u"Extra", path_),
            (Pairs{{u"wxtool", u"wx_tools\\Duplexa.exe"}, {u"a", u"b=c"}}));
  EXPECT_EQ(GetProfileSection(u"InstallMoudle", path_),
            (Pairs{{u"pdfedit", u"pdf_tools\\Quillary.exe"}}));
  EXPECT_TRUE(GetProfileSection(u"Empty", path_).empty());
  EXPECT_TRUE(GetProfileSectionNames(dir_ + "/none.ini").empty());
}

TEST_F(IniProfileTest, DeletingKeysAndSections) {
  ASSERT_TRUE(WriteFile(path_, "[a]\nx=1\ny=2\n; about b\n[b]\nz=3\n[c]\nw=4\n"));
  ASSERT_TRUE(DeleteProfileKey(u"A", u"X", path_));
  ASSERT_TRUE(DeleteProfileSection(u"b", path_));
  EXPECT_EQ(ReadFile(path_), "[a]\ny=2\n; about b\n[c]\nw=4\n");
  // Nothing to delete: success, file untouched, no file created.
  ASSERT_TRUE(DeleteProfileKey(u"a", u"nope", path_));
  ASSERT_TRUE(DeleteProfileSection(u"nope", path_));
  EXPECT_EQ(ReadFile(path_), "[a]\ny=2\n; about b\n[c]\nw=4\n");
  ASSERT_TRUE(DeleteProfileKey(u"a", u"y", dir_ + "/none.ini"));
  EXPECT_EQ(access((dir_ + "/none.ini").c_str(), F_OK), -1);
}

TEST_F(IniProfileTest, GetProfileInt) {
  ASSERT_TRUE(WriteFile(path_, "[n]\na=42\nb=-7\nc=0x1F\nd=12abc\ne=abc\nf=\n"));
  struct Case {
    const char16_t* key;
    int expected;
  } cases[] = {{u"a", 42}, {u"b", -7}, {u"c", 31}, {u"d", 12},
               {u"e", 0},  {u"f", 0},  {u"missing", 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.key));
    EXPECT_EQ(GetProfileInt(u"n", c.key, 99, path_), c.expected);
  }
}

TEST_F(IniProfileTest, RefusesTextThatWouldNotReadBack) {
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"userid", u"42", path_));
  const std::string before = ReadFile(path_);
  struct Case {
    const char* name;
    std::u16string_view section, key, value;
  } cases[] = {
      {"line break in a value", u"UserInfo", u"userid", u"1\r\n[Evil]\r\nk=v"},
      {"line break in a key", u"UserInfo", u"a\nb", u"1"},
      {"line break in a section", u"User\nInfo", u"a", u"1"},
      {"\"=\" in a key", u"UserInfo", u"a=b", u"1"},
      {"\"]\" in a section", u"User]Info", u"a", u"1"},
      {"blank key", u"UserInfo", u"  ", u"1"},
      {"key starting with \"[\"", u"UserInfo", u"[Evil", u"1"},
      {"key starting with \"[\" after blanks", u"UserInfo", u"  [Evil]", u"1"},
      {"key starting with \";\"", u"UserInfo", u";userid", u"1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(WriteProfileString(c.section, c.key, c.value, path_, &error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(ReadFile(path_), before);
  // Those characters elsewhere in a key still read back.
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"a[1];b", u"x", path_));
  EXPECT_EQ(GetProfileString(u"UserInfo", u"a[1];b", u"", path_), u"x");
}

// Every value the writer accepts reads back exactly, in each encoding.
TEST_F(IniProfileTest, WrittenValuesReadBackUnchanged) {
  const std::u16string_view values[] = {
      u" leading",      u"trailing ",   u"\tboth\t",   u"\"quoted\"",   u"'single'",
      u"  \"spaced\"  ", u"\"",           u"'",          u"a\"b",          u"\"a' ",
      u"\"\"",          u"",            u"安装 程序",  u"x = y",        u"; not a comment",
  };
  struct File {
    const char* name;
    std::string start;
  } files[] = {{"gbk", ""}, {"utf-16", "\xFF\xFE"}, {"utf-8", "\xEF\xBB\xBF"}};
  for (const File& f : files) {
    const std::string path = dir_ + "/" + f.name + ".ini";
    ASSERT_TRUE(WriteFile(path, f.start));
    for (std::u16string_view v : values) {
      SCOPED_TRACE(std::string(f.name) + ": [" + Utf16ToUtf8(v) + "]");
      ASSERT_TRUE(WriteProfileString(u"s", u"k", v, path));
      EXPECT_EQ(GetProfileString(u"s", u"k", u"default", path), v);
      ASSERT_TRUE(WriteProfileStrings(u"t", {{u"k", std::u16string(v)}}, path));
      EXPECT_EQ(GetProfileString(u"t", u"k", u"default", path), v);
    }
  }
  // Names with blanks at either end would not be found again.
  for (auto [section, key] : {std::pair<std::u16string_view, std::u16string_view>{u" s", u"k"},
                              {u"s ", u"k"}, {u"s", u" k"}, {u"s", u"k\t"}}) {
    SCOPED_TRACE(Utf16ToUtf8(std::u16string(section) + u"/" + std::u16string(key)));
    EXPECT_FALSE(WriteProfileString(section, key, u"v", path_));
  }
}

TEST_F(IniProfileTest, TwoProcessesWritingAtOnceLoseNoKeys) {
  constexpr int kKeys = 200;
  ASSERT_TRUE(CreateUtf16File(path_));
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failures = 0;
      for (int i = 0; i < kKeys; ++i) {
        const std::u16string key = Utf8ToUtf16("p" + std::to_string(c) + "k" + std::to_string(i));
        if (!WriteProfileString(u"Race", key, key, path_)) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto pairs = GetProfileSection(u"Race", path_);
  EXPECT_EQ(pairs.size(), 2u * kKeys);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kKeys; ++i) {
      const std::u16string key = Utf8ToUtf16("p" + std::to_string(c) + "k" + std::to_string(i));
      ASSERT_EQ(GetProfileString(u"Race", key, u"", path_), key);
    }
  }
  EXPECT_EQ(ReadFile(path_).substr(0, 2), "\xFF\xFE");
}

}  // namespace
}  // namespace tovu

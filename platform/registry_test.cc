#include "platform/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/testing/test_util.h"
#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

using test::RunTool;

constexpr RegHive kCU = RegHive::kCurrentUser;

TEST(RegistryTest, ValuesOfEveryTypeRoundTrip) {
  struct Case {
    const char* name;
    std::string value_name;
    RegValue value;
  };
  const Case cases[] = {
      {"plain sz", "InstallPath", RegValue::Sz("/opt/Tovu Soft/")},
      {"default value", "", RegValue::Sz("default")},
      {"text needing escapes", "odd", RegValue::Sz(" lead\nline2\ttab\\ =[x]%20# trail ")},
      {"unicode name and text", "名字", RegValue::Sz("Tovu中心")},
      {"name with syntax chars", " a=b [c] %41#", RegValue::Sz("x")},
      {"empty string", "empty", RegValue::Sz("")},
      {"expand sz", "Expand", RegValue::ExpandSz("%HOME%\\x")},
      {"dword max", "Count", RegValue::Dword(0xFFFFFFFFu)},
      {"dword zero", "Zero", RegValue::Dword(0)},
      {"multi", "Multi", RegValue::MultiSz({"a,b", "", "%c d", "中"})},
      {"multi empty", "MultiEmpty", RegValue::MultiSz({})},
      {"multi one empty", "MultiOne", RegValue::MultiSz({""})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(RegSetValue(kCU, "Software\\RoundTrip", c.value_name, c.value, &error)) << error;
    std::optional<RegValue> back = RegQueryValue(kCU, "Software\\RoundTrip", c.value_name);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.value);
  }
  // All values coexist: later ones did not clobber earlier ones.
  EXPECT_EQ(RegEnumValues(kCU, "Software\\RoundTrip").size(), std::size(cases));
  EXPECT_EQ(RegQueryString(kCU, "Software\\RoundTrip", "InstallPath"), "/opt/Tovu Soft/");
  EXPECT_EQ(RegQueryString(kCU, "Software\\RoundTrip", "Multi"), "a,b");
  EXPECT_EQ(RegQueryString(kCU, "Software\\RoundTrip", "Count"), std::nullopt);
}

TEST(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  ASSERT_TRUE(RegSetValue(kCU, "Software\\TOVUINFO", "InstallPath", RegValue::Sz("/a/")));
  EXPECT_EQ(RegQueryString(kCU, "software\\tovuinfo", "INSTALLPATH"), "/a/");
  ASSERT_TRUE(RegSetValue(kCU, "SOFTWARE\\TovuInfo", "installpath", RegValue::Sz("/b/")));
  EXPECT_EQ(RegEnumValues(kCU, "Software\\TOVUINFO"), std::vector<std::string>{"InstallPath"});
  EXPECT_EQ(RegQueryString(kCU, "Software\\TOVUINFO", "InstallPath"), "/b/");
  // A new key below an existing one reuses the parent's stored spelling.
  ASSERT_TRUE(RegCreateKey(kCU, "software\\tovuinfo\\Sub"));
  std::vector<std::string> subs = RegEnumSubkeys(kCU, "SOFTWARE");
  EXPECT_NE(std::find(subs.begin(), subs.end(), "TOVUINFO"), subs.end());
  EXPECT_EQ(RegEnumSubkeys(kCU, "Software\\TOVUINFO"), std::vector<std::string>{"Sub"});
  EXPECT_TRUE(RegKeyExists(kCU, "\\Software\\\\TOVUINFO\\"));
  ASSERT_TRUE(RegDeleteTree(kCU, "Software\\TOVUINFO"));
}

TEST(RegistryTest, SingleDeleteRefusesKeyWithSubkeysTreeDeleteTakesAll) {
  ASSERT_TRUE(RegCreateKey(kCU, "Software\\DelTest\\Child\\Grandchild"));
  ASSERT_TRUE(RegSetValue(kCU, "Software\\DelTest2", "keep", RegValue::Dword(1)));
  std::string error;
  EXPECT_FALSE(RegDeleteKey(kCU, "Software\\DelTest", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(RegKeyExists(kCU, "Software\\DelTest\\Child\\Grandchild"));

  EXPECT_TRUE(RegDeleteTree(kCU, "software\\deltest"));
  EXPECT_FALSE(RegKeyExists(kCU, "Software\\DelTest"));
  EXPECT_FALSE(RegKeyExists(kCU, "Software\\DelTest\\Child\\Grandchild"));
  // A sibling whose name starts the same is not below the deleted key.
  EXPECT_TRUE(RegKeyExists(kCU, "Software\\DelTest2"));

  EXPECT_TRUE(RegDeleteKey(kCU, "Software\\DelTest2"));
  EXPECT_FALSE(RegDeleteKey(kCU, "Software\\DelTest2"));
  EXPECT_FALSE(RegDeleteTree(kCU, "Software\\DelTest2"));
  EXPECT_FALSE(RegDeleteValue(kCU, "Software\\Missing", "x"));
}

TEST(RegistryTest, HivesAreSeparateFilesReadableOnlyByTheUser) {
  ASSERT_TRUE(RegSetValue(RegHive::kClassesRoot, "CLSID\\{X}", "", RegValue::Sz("cr")));
  EXPECT_FALSE(RegKeyExists(kCU, "CLSID\\{X}"));
  EXPECT_EQ(RegQueryString(RegHive::kClassesRoot, "clsid\\{x}", ""), "cr");
  for (RegHive hive : {kCU, RegHive::kClassesRoot}) {
    struct stat st {};
    ASSERT_EQ(stat(RegHiveFile(hive).c_str(), &st), 0) << RegHiveFile(hive);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(RegistryTest, ParseRegKeyNames) {
  struct Case {
    const char* text;
    bool ok;
    RegHive hive;
    const char* path;
  } cases[] = {
      {"HKCU\\Software\\TOVUINFO", true, kCU, "Software\\TOVUINFO"},
      {"hkey_current_user\\Software\\", true, kCU, "Software"},
      {"HKCR\\*\\shellex", true, RegHive::kClassesRoot, "*\\shellex"},
      {"HKEY_CLASSES_ROOT", true, RegHive::kClassesRoot, ""},
      {"HKLM\\Software", false, kCU, ""},
      {"Software\\X", false, kCU, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RegHive hive = kCU;
    std::string path;
    ASSERT_EQ(ParseRegKey(c.text, &hive, &path), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(hive, c.hive);
    EXPECT_EQ(path, c.path);
  }
}

// Two processes changing the same hive at once must not lose each other's
// values: every change re-reads the file under the lock.
TEST(RegistryTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kPerProcess = 40;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kPerProcess; ++i) {
        ok = ok && RegSetValue(kCU, "Software\\Race", "p" + std::to_string(child) + "_" + std::to_string(i),
                               RegValue::Dword(static_cast<uint32_t>(i)));
      }
      _exit(ok ? 0 : 1);
    }
    children[child] = pid;
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(RegEnumValues(kCU, "Software\\Race").size(), 2u * kPerProcess);
  EXPECT_EQ(RegQueryValue(kCU, "Software\\Race", "P1_39"), RegValue::Dword(39));
}

class RegExeTest : public ::testing::Test {
 protected:
  test::ToolResult Reg(std::vector<std::string> args) {
    args.insert(args.begin(), TOVU_REG_EXE);
    return RunTool(args);
  }
};

TEST_F(RegExeTest, AddQueryDeleteAcrossProcesses) {
  const std::string folder = "/opt/Tovu Soft/app";
  auto added = Reg({"add", "HKCU\\Software\\TOVUINFO", "/v", "InstallPath", "/t", "REG_SZ", "/d",
                    folder + "/", "/f"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // Written by another process, read here.
  EXPECT_EQ(RegQueryString(kCU, "Software\\TOVUINFO", "InstallPath"), folder + "/");

  auto queried = Reg({"query", "HKCU\\Software\\TOVUINFO", "/v", "InstallPath"});
  ASSERT_EQ(queried.exit_code, 0) << queried.err;
  EXPECT_NE(queried.out.find("HKEY_CURRENT_USER\\Software\\TOVUINFO\n"), std::string::npos);
  EXPECT_NE(queried.out.find("    InstallPath    REG_SZ    " + folder + "/\n"), std::string::npos)
      << queried.out;

  // Set here, read by another process.
  ASSERT_TRUE(RegSetValue(kCU, "Software\\TOVUINFO", "pack", RegValue::Sz("p1")));
  ASSERT_TRUE(RegCreateKey(kCU, "Software\\TOVUINFO\\Child"));
  auto listed = Reg({"query", "HKEY_CURRENT_USER\\software\\tovuinfo"});
  EXPECT_NE(listed.out.find("    pack    REG_SZ    p1\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("HKEY_CURRENT_USER\\software\\tovuinfo\\Child\n"), std::string::npos)
      << listed.out;

  auto deleted_value = Reg({"delete", "HKCU\\Software\\TOVUINFO", "/v", "InstallPath", "/f"});
  EXPECT_EQ(deleted_value.exit_code, 0) << deleted_value.err;
  EXPECT_FALSE(RegQueryValue(kCU, "Software\\TOVUINFO", "InstallPath"));
  auto missing = Reg({"query", "HKCU\\Software\\TOVUINFO", "/v", "InstallPath"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err.rfind("ERROR: ", 0), 0u) << missing.err;

  auto deleted_key = Reg({"delete", "HKCU\\Software\\TOVUINFO", "/f"});
  EXPECT_EQ(deleted_key.exit_code, 0) << deleted_key.err;
  EXPECT_FALSE(RegKeyExists(kCU, "Software\\TOVUINFO"));
}

TEST_F(RegExeTest, TypesDefaultValueAndPrompts) {
  ASSERT_EQ(Reg({"add", "HKCR\\Tovu.File", "/ve", "/d", "Tovu file", "/f"}).exit_code, 0);
  ASSERT_EQ(Reg({"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_DWORD", "/d", "0x10", "/f"}).exit_code, 0);
  ASSERT_EQ(Reg({"add", "HKCU\\Software\\T", "/v", "M", "/t", "REG_MULTI_SZ", "/d", "a\\0b c", "/f"}).exit_code, 0);
  ASSERT_EQ(Reg({"add", "HKCU\\Software\\T\\Empty"}).exit_code, 0);
  EXPECT_EQ(RegQueryString(RegHive::kClassesRoot, "Tovu.File", ""), "Tovu file");
  EXPECT_EQ(RegQueryValue(kCU, "Software\\T", "N"), RegValue::Dword(16));
  EXPECT_EQ(RegQueryValue(kCU, "Software\\T", "M"), RegValue::MultiSz({"a", "b c"}));
  EXPECT_TRUE(RegKeyExists(kCU, "Software\\T\\Empty"));

  auto def = Reg({"query", "HKCR\\Tovu.File", "/ve"});
  EXPECT_NE(def.out.find("    (Default)    REG_SZ    Tovu file\n"), std::string::npos) << def.out;
  auto dword = Reg({"query", "HKCU\\Software\\T", "/v", "n"});
  EXPECT_NE(dword.out.find("    N    REG_DWORD    0x10\n"), std::string::npos) << dword.out;

  // Without /f an existing value needs a "yes"; standard input is empty here.
  auto kept = Reg({"add", "HKCU\\Software\\T", "/v", "N", "/t", "REG_DWORD", "/d", "5"});
  EXPECT_EQ(RegQueryValue(kCU, "Software\\T", "N"), RegValue::Dword(16)) << kept.out;
  Reg({"delete", "HKCU\\Software\\T"});
  EXPECT_TRUE(RegKeyExists(kCU, "Software\\T"));
}

TEST_F(RegExeTest, BadArgumentsFail) {
  const std::vector<std::vector<std::string>> cases = {
      {"add", "HKLM\\Software\\X", "/f"},
      {"add", "HKCU\\Software\\X", "/v", "a", "/t", "REG_BINARY", "/d", "00", "/f"},
      {"add", "HKCU\\Software\\X", "/v", "a", "/t", "REG_DWORD", "/d", "abc", "/f"},
      {"add", "HKCU\\Software\\X", "/v", "a", "/t", "REG_DWORD", "/d", "0x100000000", "/f"},
      {"add", "HKCU\\Software\\X", "/v"},
      {"query", "HKCU\\Software\\DoesNotExist"},
      {"delete", "HKCU\\Software\\DoesNotExist", "/f"},
      {"frobnicate", "HKCU\\Software\\X"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto result = Reg(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("ERROR: ", 0), 0u) << result.err;
  }
  EXPECT_FALSE(RegKeyExists(kCU, "Software\\X"));
}

TEST_F(RegExeTest, TextIsReadInTheLocaleAndNeverStoredUnreadable) {
  const std::string kKey = "HKCU\\Software\\Charset";
  const std::string latin1 = "caf\xe9";  // not UTF-8
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } refused[] = {
      {"data", {"add", kKey, "/v", "Name", "/d", latin1, "/f"}},
      {"value name", {"add", kKey, "/v", latin1, "/d", "x", "/f"}},
      {"key", {"add", kKey + "\\" + latin1, "/f"}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto result = RunTool([&] {
      auto args = c.args;
      args.insert(args.begin(), TOVU_REG_EXE);
      return args;
    }(), {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("ERROR: ", 0), 0u) << result.err;
    EXPECT_EQ(result.out.find("successfully"), std::string::npos);
  }
  EXPECT_FALSE(RegKeyExists(kCU, "Software\\Charset"));
  // The library refuses it as well, whoever calls it.
  std::string error;
  EXPECT_FALSE(RegSetValue(kCU, "Software\\Charset", "Name", RegValue::Sz(latin1), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(RegSetValue(kCU, "Software\\Charset", "Name",
                           RegValue::MultiSz({"ok", latin1}), &error));

  // UTF-8 is taken as is, even in the C locale.
  ASSERT_EQ(RunTool({TOVU_REG_EXE, "add", kKey, "/v", "名", "/d", "中文", "/f"}, {"LC_ALL=C"}).exit_code, 0);
  EXPECT_EQ(RegQueryString(kCU, "Software\\Charset", "名"), "中文");

  // In a GBK locale the same characters arrive as GBK and are converted.
  const std::string locales = testing::MakeScratchDir("locales");
  gchar* localedef = g_find_program_in_path("localedef");
  const std::string localedef_path = localedef ? localedef : "";
  g_free(localedef);
  // Exit code 1 only reports warnings.
  const int built = localedef_path.empty()
                        ? -1
                        : RunTool({localedef_path, "-i", "zh_CN", "-f", "GBK", locales + "/zh_CN.GBK"})
                              .exit_code;
  if (built != 0 && built != 1) GTEST_SKIP() << "cannot build a GBK locale here";
  auto gbk = RunTool({TOVU_REG_EXE, "add", kKey, "/v", "Gbk", "/d", "\xd6\xd0\xce\xc4", "/f"},
                     {"LOCPATH=" + locales, "LC_ALL=zh_CN.GBK"});
  EXPECT_EQ(gbk.exit_code, 0) << gbk.err;
  EXPECT_EQ(RegQueryString(kCU, "Software\\Charset", "Gbk"), "中文");
  RegDeleteTree(kCU, "Software\\Charset");
}

}  // namespace
}  // namespace tovu::platform

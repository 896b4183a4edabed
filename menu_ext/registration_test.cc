// Registration and removal against the registry store and the user's
// bridge files.
#include "menu_ext/registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "menu_ext/bridges.h"
#include "menu_ext/shell_ext.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/support/hermetic.h"

namespace tovu::menu_ext {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;
using platform::RegHive;

// Every "key|value=data" of HKEY_CLASSES_ROOT, keys without values as "key|".
std::set<std::string> Hive() {
  // Walks the whole hive recursively from the root key. Each value becomes "key|name=data", with
  // DWORDs as decimal text, for example "CLSID\\{...}\\Settings|Maxtext=25". The root itself is
  // never recorded.
  std::set<std::string> out;
  std::function<void(const std::string&)> walk = [&](const std::string& key) {
    const auto values = platform::RegEnumValues(RegHive::kClassesRoot, key);
    if (!key.empty() && values.empty()) out.insert(key + "|");
    for (const std::string& name : values) {
      const auto v = platform::RegQueryValue(RegHive::kClassesRoot, key, name);
      out.insert(key + "|" + name + "=" +
                 (v->type == platform::RegType::kDword ? std::to_string(v->dword) : v->text));
    }
    for (const std::string& sub : platform::RegEnumSubkeys(RegHive::kClassesRoot, key))
      walk(key.empty() ? sub : key + "\\" + sub);
  };
  walk("");
  return out;
}

// Returns regular files as paths relative to |folder|. The error code is not checked, so a missing
// folder gives an empty set.
std::set<std::string> Files(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), folder).string());
  return out;
}

class RegistrationTest : public ::testing::Test {
 protected:
  // Clears every top-level tree that registration or removal touches, and the user data folder.
  // Only the Dolphin and Nemo folders are created again; the Nautilus bridge folder must be made
  // by bridge installation itself.
  void SetUp() override {
    platform::RegDeleteTree(RegHive::kClassesRoot, "CLSID");
    platform::RegDeleteTree(RegHive::kClassesRoot, "Directory");
    platform::RegDeleteTree(RegHive::kClassesRoot, "*");
    platform::RegDeleteTree(RegHive::kClassesRoot, "AllFilesystemObjects");
    fs::remove_all(platform::UserDataFolder());
    fs::create_directories(JoinPath(platform::UserDataFolder(), "kio/servicemenus"));
    fs::create_directories(JoinPath(platform::UserDataFolder(), "nemo-python/extensions"));
    // The install folder ends with "/", as RegistrationRows requires.
    install_ = testing::MakeScratchDir("install") + "/";
    fs::create_directories(install_ + "icon");
    // Mission.json is the menu description the bridges are built from;
    // ChangedDescriptionFileRewritesTheServiceMenus overwrites this copy.
    fs::copy_file(std::string(TOVU_ICON_DIR) + "/Mission.json", install_ + "icon/Mission.json");
    module_ = install_ + "Menuvine.dll";
  }

  std::set<std::string> ExpectedHive() const {
    std::set<std::string> out;
    // Built in the same "key|name=data" form as Hive, so the two sets can be compared directly.
    for (const RegRow& row : RegistrationRows(install_, module_))
      out.insert(row.key + "|" + row.name + "=" +
                 (row.value.type == platform::RegType::kDword ? std::to_string(row.value.dword)
                                                              : row.value.text));
    // Parents created on the way hold no value.
    for (const char* key : {"CLSID", "Directory", "Directory\\ShellEx",
                            "Directory\\ShellEx\\ContextMenuHandlers", "Directory\\Background",
                            "Directory\\Background\\shell", "*", "*\\shellex",
                            "*\\shellex\\ContextMenuHandlers"})
      out.insert(std::string(key) + "|");
    return out;
  }

  std::string install_;
  std::string module_;
};

TEST_F(RegistrationTest, RowsAsListed) {
  const auto rows = RegistrationRows("/opt/T/", "/opt/T/Menuvine.dll");
  // The indexes follow the order of RegistrationRows. Rows 13 to 17 are the two background verbs,
  // each with a title, an icon and a command.
  ASSERT_EQ(rows.size(), 18u);
  const std::string clsid = "CLSID\\{FA9D5C60-A5BA-4F17-9642-479A65F9B42D}";
  EXPECT_EQ(rows[2].key, clsid + "\\InprocServer32");
  EXPECT_EQ(rows[2].value.text, "/opt/T/Menuvine.dll");
  EXPECT_EQ(rows[5].value.text, "/opt/T/Velmora.exe");
  EXPECT_EQ(rows[9].value, platform::RegValue::Dword(25));
  EXPECT_EQ(rows[11].key, "*\\shellex\\ContextMenuHandlers\\RIGHTToolsMenu");
  EXPECT_EQ(rows[13].value.text, "大文件搬家");
  EXPECT_EQ(rows[14].value.text, "/opt/T/Velmora.exe -o=largefile_move -t=dispatch");
  EXPECT_EQ(rows[17].value.text, "/opt/T/Velmora.exe -o=c_clearup -t=dispatch");
  EXPECT_EQ(RemovalKeys().size(), 13u);
  EXPECT_EQ(RemovalKeys().back(), clsid);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesExactlyTheRowsAndRemovalClears) {
  // A key of an earlier version that removal deletes.
  ASSERT_TRUE(platform::RegSetValue(RegHive::kClassesRoot,
                                    "AllFilesystemObjects\\shell\\RIGHTToolsMenu\\command", "",
                                    platform::RegValue::Sz("old")));
  ASSERT_TRUE(testing::WriteFile(install_ + "Velmora.exe", "hub"));
  EXPECT_EQ(RegisterServer(module_), kSOk);
  EXPECT_EQ(RegisterServer(module_), kSOk);
  std::set<std::string> expected = ExpectedHive();
  // Removal deletes the command and verb keys, but AllFilesystemObjects and its shell child are
  // not removal keys, so they remain without values.
  expected.insert("AllFilesystemObjects|");
  expected.insert("AllFilesystemObjects\\shell|");
  EXPECT_EQ(Hive(), expected);

  EXPECT_EQ(UnregisterServer(), kSOk);
  // Parents that are not removal keys stay, empty.
  for (const std::string& entry : Hive()) EXPECT_EQ(entry.back(), '|') << entry;
  EXPECT_FALSE(platform::RegKeyExists(RegHive::kClassesRoot, "CLSID\\" +
                                                                 std::string(kMenuvineClsidText)));
}

TEST_F(RegistrationTest, MissingHubIsReportedAndRegistrationGoesOn) {
  // No hub file is written in this test, so registration finds none. The message must reach this
  // log, and the rows are still written in full.
  const std::string log = JoinPath(platform::ConfigFolder(), "Menuvine.log");
  testing::WriteFile(log, "");
  EXPECT_EQ(RegisterServer(module_), kSOk);
  EXPECT_EQ(Hive(), ExpectedHive());
  EXPECT_NE(testing::ReadFile(log).find(kMissingHubText), std::string::npos);
  EXPECT_EQ(platform::RegQueryString(RegHive::kClassesRoot, SettingsKey(), "Path"),
            install_ + "Velmora.exe");
}

TEST_F(RegistrationTest, RemovingWhatWasNeverRegisteredSucceeds) {
  const std::string data = platform::UserDataFolder();
  ASSERT_TRUE(testing::WriteFile(JoinPath(data, "kio/servicemenus/mine.desktop"), "[Desktop Entry]"));
  EXPECT_EQ(UnregisterServer(), kSOk);
  EXPECT_TRUE(Hive().empty());
  // Removal deletes only its own bridges; a file the user put into the service-menu folder stays.
  EXPECT_EQ(Files(data), std::set<std::string>{"kio/servicemenus/mine.desktop"});
}

TEST_F(RegistrationTest, BridgesInstalledAndRemovedExactly) {
  const std::string data = platform::UserDataFolder();
  // The user's own files beside ours, one under a name we would use.
  ASSERT_TRUE(testing::WriteFile(JoinPath(data, "kio/servicemenus/mine.desktop"), "mine"));
  // The user's file sits under the bridge name. Installation must leave it as it is, and removal
  // must not delete it.
  ASSERT_TRUE(testing::WriteFile(JoinPath(data, "nemo-python/extensions/menuvine_nemo.py"),
                                 "# the user's own\n"));
  EXPECT_EQ(RegisterServer(module_), kSOk);
  const std::set<std::string> files = Files(data);
  EXPECT_TRUE(files.count("nautilus-python/extensions/menuvine_nautilus.py"));
  EXPECT_TRUE(files.count("kio/servicemenus/menuvine-000.desktop"));
  EXPECT_EQ(testing::ReadFile(JoinPath(data, "nemo-python/extensions/menuvine_nemo.py")),
            "# the user's own\n");
  const std::string nautilus =
      testing::ReadFile(JoinPath(data, "nautilus-python/extensions/menuvine_nautilus.py"));
  EXPECT_NE(nautilus.find("gi.require_version('Nautilus', '4.0')"), std::string::npos);
  EXPECT_NE(nautilus.find("MENUVINE_LIBRARY = '" + module_ + "'"), std::string::npos);
  const auto perms = fs::status(JoinPath(data, "kio/servicemenus/menuvine-000.desktop")).permissions();
  // The service-menu file must carry the owner's execute bit.
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << "Dolphin runs executable menus only";

  EXPECT_EQ(UnregisterServer(), kSOk);
  EXPECT_EQ(Files(data), (std::set<std::string>{"kio/servicemenus/mine.desktop",
                                                "nemo-python/extensions/menuvine_nemo.py"}));
}

TEST_F(RegistrationTest, ChangedDescriptionFileRewritesTheServiceMenus) {
  const std::string data = platform::UserDataFolder();
  std::string unused;
  // Never registered: nothing is written.
  EXPECT_EQ(RefreshBridges(install_, module_, &unused), RefreshResult::kUnchanged);
  EXPECT_TRUE(Files(data).empty());

  ASSERT_EQ(RegisterServer(module_), kSOk);
  const size_t before = Files(data).size();
  ASSERT_TRUE(Files(data).count("kio/servicemenus/menuvine-000.desktop"));
  EXPECT_EQ(RefreshBridges(install_, module_, &unused), RefreshResult::kUnchanged);

  // An update leaves one entry: a PDF tool under a new title.
  ASSERT_TRUE(testing::WriteFile(
      install_ + "icon/Mission.json",
      R"([{"title":"PDF工具","father":"root","order":1,"format":".pdf","command":""},)"
      R"({"title":"新PDF转Word","father":"PDF工具","order":1,"format":".pdf","command":"pdf2word"}])"));
  EXPECT_EQ(RefreshBridges(install_, module_, &unused), RefreshResult::kWritten);
  const std::set<std::string> after = Files(data);
  EXPECT_LT(after.size(), before) << "menus of removed entries are gone";
  ASSERT_TRUE(after.count("kio/servicemenus/menuvine-000.desktop"));
  EXPECT_FALSE(after.count("kio/servicemenus/menuvine-001.desktop"));
  EXPECT_NE(testing::ReadFile(JoinPath(data, "kio/servicemenus/menuvine-000.desktop"))
                .find("Name=新PDF转Word"),
            std::string::npos);
  EXPECT_TRUE(after.count("nautilus-python/extensions/menuvine_nautilus.py"));
  // A second refresh with the same description reports kUnchanged again.
  EXPECT_EQ(RefreshBridges(install_, module_, &unused), RefreshResult::kUnchanged);
}

TEST(BridgeTest, DolphinMenusFromTheDescriptionFile) {
  const auto files = DolphinServiceMenus(std::string(TOVU_ICON_DIR) + "/Mission.json",
                                         "/opt/Tovu Soft/menuvine.exe", "/opt/Tovu Soft/icon",
                                         "/d");
  ASSERT_FALSE(files.empty());
  const std::string& first = files.front().contents;
  EXPECT_NE(first.find("MimeType=application/pdf;\n"), std::string::npos) << first;
  EXPECT_NE(first.find("X-KDE-Submenu=PDF工具\n"), std::string::npos);
  EXPECT_NE(first.find("Exec=\"/opt/Tovu Soft/menuvine.exe\" command \"pdf2word\" %F\n"),
            std::string::npos)
      << first;
  // Extensions are split on spaces and matched without regard to case (".DOCX" maps), and an
  // unknown extension yields no MIME type.
  EXPECT_EQ(MimeTypesOfFormat(".doc .DOCX .unknownext"),
            (std::vector<std::string>{
                "application/msword",
                "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}));
}

TEST(BridgeTest, PythonLiteralKeepsAnyPath) {
  const std::string source = PythonBridgeSource("Nemo", "3.0", "/a'b\\c/Menuvine.dll");
  EXPECT_NE(source.find("MENUVINE_LIBRARY = '/a\\'b\\\\c/Menuvine.dll'"), std::string::npos);
  EXPECT_NE(source.find(kBridgeMarker), std::string::npos);
}

}  // namespace
}  // namespace tovu::menu_ext

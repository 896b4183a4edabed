/*
 * Exercises the removal core against scratch folders: the folder check and its refusals, the
 * progress arithmetic and labels, the plug-in list parser, shortcut target matching, the choice of
 * target, and whole runs of RunRemoval, DeleteInstallation, RemoveSuiteData and RemoveShortcuts.
 * Most tests build a small installation with MakeInstallation and then check what still exists
 * afterwards. They also check the progress values reported, and they read the registry and the
 * restart list through the platform layer. The user folders come from platform/paths.h, so the
 * expectations follow whatever those functions return.
 */
#include "uninstaller/uninstall_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/pending_delete.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "tests/support/hermetic.h"
#include "tests/support/unprivileged.h"

namespace tovu::uninstaller {
namespace {
namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::WriteFile;

// A minimal installation: the hub program and a few files in sub-folders.
std::string MakeInstallation(const std::string& hint) {
  // The path ends in TovuSoft/Tovu, so the hub program also matches the layout
  // IsSuiteShortcutTarget accepts; CheckSuiteFolder itself only needs the regular file Velmora.exe
  // written below.
  std::string root = MakeScratchDir(hint) + "/TovuSoft/Tovu";
  // Three files at three depths. A bare installation therefore reports three file steps before the
  // final 100, and the step counts in later tests are built on that number.
  fs::create_directories(root + "/pdf_tools/sub");
  WriteFile(root + "/Velmora.exe", "hub");
  WriteFile(root + "/pdf_tools/Paginex.exe", "tool");
  WriteFile(root + "/pdf_tools/sub/a.txt", "a");
  return root;
}

// Every case must be refused with a non-empty reason, and DeleteInstallation must refuse it too,
// which shows that it checks the folder itself rather than relying on the caller.
TEST(UninstallCoreTest, RefusesFoldersThatAreNotTheSuites) {
  std::string home = platform::HomeFolder();
  fs::create_directories(home);
  // The home folder holds a regular hub program, so the "home" cases are refused for being home
  // and not for lacking Velmora.exe.
  WriteFile(home + "/Velmora.exe", "planted");  // even with the hub program
  std::string plain = MakeScratchDir("plain");
  std::string inst = MakeInstallation("linked");
  std::string link = MakeScratchDir("l") + "/link";
  // The link points at a folder that passes the check on its own, so only its being a link can
  // refuse it.
  fs::create_directory_symlink(inst, link);
  // The folder just above home, which would contain home if deleted.
  std::string above = fs::path(home).parent_path().string();
  struct Case { const char* name; std::string folder; };
  // "root with dots" and "dot element" are refused for their "." or ".." elements alone; "missing"
  // has no hub program because nothing exists there.
  const Case cases[] = {
      {"empty", ""},
      {"relative", "TovuSoft/Tovu"},
      {"root", "/"},
      {"root with dots", inst + "/../../../../../../../../../.."},
      {"home", home},
      {"home with trailing separator", home + "/"},
      {"above home", above},
      {"dot element", inst + "/."},
      {"no hub program", plain},
      {"link to an installation", link},
      {"missing", plain + "/nothing"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(CheckSuiteFolder(c.folder, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    // A null progress callback is accepted; the existence checks after the loop show nothing was
    // deleted by these refused calls.
    EXPECT_FALSE(DeleteInstallation(c.folder, nullptr)) << c.name;
  }
  EXPECT_TRUE(fs::exists(home + "/Velmora.exe"));
  EXPECT_TRUE(fs::exists(inst + "/Velmora.exe"));
  EXPECT_TRUE(CheckSuiteFolder(inst));
  // A trailing separator is accepted for a real installation, while home with one is still refused
  // above.
  EXPECT_TRUE(CheckSuiteFolder(inst + "/"));
}

// Labels round with %.0f while the bar truncates, and values above 100 are clamped.
TEST(UninstallCoreTest, ProgressLabels) {
  struct Case { double p; const char* percent; const char* text; int bar; };
  const Case cases[] = {
      {FileStepProgress(199, 200), "99%", "正在卸载99%...", 98},  // 98.525
      {0, "0%", "正在卸载0%...", 0},
      {4, "4%", "正在卸载4%...", 4},
      {100, "100%", "正在卸载100%...", 100},
      {140, "100%", "正在卸载100%...", 100},
  };
  // 4 + 95 * 199 / 200 = 4 + 94.525 = 98.525, which the percent label shows as 99 and the bar as
  // 98.
  EXPECT_DOUBLE_EQ(FileStepProgress(199, 200), 98.525);
  for (const auto& c : cases) {
    EXPECT_EQ(PercentLabel(c.p), c.percent) << c.p;
    EXPECT_EQ(ProgressLabel(c.p), c.text) << c.p;
    EXPECT_EQ(ProgressBarValue(c.p), c.bar) << c.p;
  }
}

// The C++ string "\\" is one backslash in the file. Only the first backslash splits a value, so
// "a\b\c.exe" gives "b\c.exe", and the names come out in file order across sections.
TEST(UninstallCoreTest, PluginNamesTakeThePartAfterTheFirstBackslash) {
  std::string ini = MakeScratchDir("ini") + "/installplugin.ini";
  WriteFile(ini, "[pdf]\nPaginex=pdf_tools\\Paginex.exe\n[pic]\nPixa=Pixa.exe\n"
                 "Deep=a\\b\\c.exe\n");
  EXPECT_EQ(PluginProgramNames(ini),
            (std::vector<std::string>{"Paginex.exe", "Pixa.exe", "b\\c.exe"}));
  // A missing list file yields no names rather than a failure.
  EXPECT_TRUE(PluginProgramNames(ini + ".missing").empty());
}

// "TovuSoft" must be a whole folder name (TovuSoftX fails), at any depth, and the file must be
// Velmora.exe exactly.
TEST(UninstallCoreTest, SuiteShortcutTargets) {
  EXPECT_TRUE(IsSuiteShortcutTarget("/home/u/.local/share/TovuSoft/Tovu/Velmora.exe"));
  EXPECT_TRUE(IsSuiteShortcutTarget("/opt/TovuSoft/Velmora.exe"));
  EXPECT_FALSE(IsSuiteShortcutTarget("/opt/Tovu/Velmora.exe"));
  EXPECT_FALSE(IsSuiteShortcutTarget("/opt/TovuSoft/Other.exe"));
  EXPECT_FALSE(IsSuiteShortcutTarget("/opt/TovuSoftX/Velmora.exe"));
}

TEST(UninstallCoreTest, TargetOfARun) {
  std::string registered = MakeInstallation("registered");
  std::string earlier = MakeInstallation("earlier");
  // Both fuller installations get the account service; only "registered" also gets Sentrel.exe,
  // and "bare" keeps the hub program alone.
  for (const std::string& folder : {registered, earlier}) WriteFile(folder + "/Brisvane.exe", "x");
  WriteFile(registered + "/Sentrel.exe", "x");
  std::string bare = MakeInstallation("bare");  // the hub program only
  std::string elsewhere = MakeScratchDir("elsewhere");
  struct Case {
    const char* name;
    std::string own, install_path, folder;
    bool registered;
  };
  // Traces: bare is chosen as InstallPath itself despite lacking the other programs; earlier holds
  // Velmora.exe and Brisvane.exe, so it is chosen unregistered whether InstallPath names another
  // folder or nothing; registered holds all three, so a run from elsewhere takes it; bare as
  // InstallPath seen from elsewhere, earlier without Sentrel.exe, and bare's own folder without
  // Brisvane.exe are refused.
  const Case cases[] = {
      {"own folder is InstallPath", bare, bare + "/", bare, true},
      {"another installation took InstallPath", earlier, registered + "/", earlier, false},
      {"InstallPath gone, own folder holds the programs", earlier, "", earlier, false},
      {"run from elsewhere", elsewhere, registered + "/", registered, true},
      {"nothing here nor there", elsewhere, bare + "/", "", false},
      {"InstallPath lacks Sentrel.exe", elsewhere, earlier + "/", "", false},
      {"nothing here, InstallPath not set", bare, "", "", false},
  };
  for (const auto& c : cases) {
    RemovalTarget t = ChooseTarget(c.own, c.install_path);
    EXPECT_EQ(t.folder, c.folder) << c.name;
    EXPECT_EQ(t.registered, c.registered) << c.name;
    // A refusal reason is present exactly when no folder was chosen.
    EXPECT_EQ(t.refusal.empty(), !c.folder.empty()) << c.name << ": " << t.refusal;
  }
}

// The earlier installation's run removes its own folder and leaves the keys
// of the installation that took InstallPath.
TEST(UninstallCoreTest, EarlierInstallationKeepsTheRegisteredOnesKeys) {
  std::string registered = MakeInstallation("current");
  std::string earlier = MakeInstallation("earlier-run");
  // InstallPath names the other installation, so this run must leave its value in place.
  platform::RegSetValue(platform::RegHive::kCurrentUser, kInfoKey, "InstallPath",
                        platform::RegValue::Sz(registered + "/"));
  RemovalOptions options;
  options.install_folder = earlier;
  options.registered = false;
  // A zero wait keeps the test from waiting on the unregister commands.
  options.unregister_wait_ms = 0;
  ASSERT_TRUE(RunRemoval(options, nullptr));
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(registered + "/Velmora.exe"));
  // The value is compared with its trailing separator, unchanged by the run.
  EXPECT_EQ(platform::RegQueryString(platform::RegHive::kCurrentUser, kInfoKey, "InstallPath"),
            registered + "/");
}

// The suite's data outside the installation goes with the registered
// installation (an earlier installation's removal leaves it to the
// registered one); other programs' folders and what a link points to stay.
TEST(UninstallCoreTest, RegisteredRemovalLeavesNoSuiteData) {
  const std::string cache = platform::UserCacheFolder(), data = platform::UserDataFolder();
  const std::string config = platform::ConfigFolder();
  // The registered installation sits inside $XDG_DATA_HOME/TovuSoft, the same tree RemoveSuiteData
  // deletes.
  const std::string registered = data + "/TovuSoft/Tovu";
  fs::create_directories(registered);
  WriteFile(registered + "/Velmora.exe", "hub");
  const std::string earlier = MakeInstallation("earlier-data");
  // One file under each data folder SuiteDataFolders names, plus config, service and certificate
  // files under TovuSoft, so that whole folders are expected to vanish.
  const std::vector<std::string> suite_files = {
      cache + "/TovuSoft/downloads/pkg.zip",
      cache + "/TovuSoft/webkit/Velmora.exe/WebKitCache/entry",
      data + "/TovuSoft/webkit/Velmora.exe/localstorage/db",
      data + "/TovuSoft/TOVU/main.ini",
      config + "/Menuvine.log",
      cache + "/Velmora.exe/WebKitCache/entry",
      data + "/Velmora.exe/localstorage/db",
      data + "/Brisvane.exe/storage/db",
      data + "/TovuSoft/service/service.db",
      data + "/TovuSoft/certs/ca.pem",
      data + "/TovuSoft/service.log",
  };
  // The local web service's units as the installer writes them, beside a
  // unit of the user's own.
  const std::string units = fs::path(config).parent_path().string() + "/systemd/user";
  fs::create_directories(units);
  WriteFile(units + "/tovu-service.socket", "[Unit]\nDescription=Tovu中心 local web service (sockets)\n");
  WriteFile(units + "/tovu-service.service", "[Unit]\nDescription=Tovu中心 local web service\n");
  // A unit of the user's own beside the suite's two, which must outlive the removal.
  WriteFile(units + "/mine.service", "[Unit]\nDescription=mine\n");
  for (const std::string& f : suite_files) {
    fs::create_directories(fs::path(f).parent_path());
    WriteFile(f, "x");
  }
  ASSERT_TRUE(platform::RegSetValue(platform::RegHive::kCurrentUser, "Software\\TOVUCC", "mn",
                                    platform::RegValue::Sz("0123")));
  ASSERT_TRUE(platform::RegSetValue(platform::RegHive::kCurrentUser, kInfoKey, "InstallPath",
                                    platform::RegValue::Sz(registered + "/")));
  const std::string outside = MakeScratchDir("outside-data");
  WriteFile(outside + "/keep.txt", "keep");
  // A link in place of one of the older web-engine folders, pointing at a folder outside every
  // suite path; its target's file must survive.
  fs::create_directory_symlink(outside, cache + "/Brisvane2.exe");
  // Files of other programs in the same cache, data and config parents, all of which must stay.
  const std::vector<std::string> others = {cache + "/other-app/f", data + "/other-app/f",
                                           fs::path(config).parent_path().string() + "/other/f"};
  for (const std::string& f : others) {
    fs::create_directories(fs::path(f).parent_path());
    WriteFile(f, "other");
  }

  RemovalOptions options;
  options.unregister_wait_ms = 0;
  options.install_folder = earlier;
  options.registered = false;
  // The unregistered run comes first and must leave every suite file and unit in place.
  ASSERT_TRUE(RunRemoval(options, nullptr));
  for (const std::string& f : suite_files) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(units + "/tovu-service.socket")) << "the registered installation's";

  options.install_folder = registered;
  options.registered = true;
  // The registered run then removes the suite data as well.
  ASSERT_TRUE(RunRemoval(options, nullptr));
  // symlink_status makes a leftover link count as present too, so each of these must be gone
  // entirely, including the whole configuration folder.
  for (const std::string& folder :
       {cache + "/TovuSoft", data + "/TovuSoft", config, cache + "/Velmora.exe",
        data + "/Velmora.exe", data + "/Brisvane.exe"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << folder;
  // The key set above goes together with the registry store.
  EXPECT_FALSE(platform::RegKeyExists(platform::RegHive::kCurrentUser, "Software\\TOVUCC"));
  EXPECT_EQ(tovu::testing::ReadFile(outside + "/keep.txt"), "keep");
  for (const std::string& f : others) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(units + "/tovu-service.socket"));
  EXPECT_FALSE(fs::exists(units + "/tovu-service.service"));
  EXPECT_TRUE(fs::exists(units + "/mine.service"));
}

// Removing the registry store keeps the restart list.
TEST(UninstallCoreTest, RestartListOutlivesTheRegistryStore) {
  // The name has the "<random><i>.del" form DeleteInstallation gives to moved files.
  const std::string left = MakeScratchDir("left-over") + "/abcde1.del";
  WriteFile(left, "held");
  ASSERT_TRUE(platform::ScheduleDeleteAtRestart(left));
  WriteFile(platform::ConfigFolder() + "/Menuvine.log", "x");
  RemoveSuiteData();
  // Exactly this entry must remain, although the configuration folder it was recorded under was
  // removed.
  EXPECT_EQ(platform::PendingDeletes(), std::vector<std::string>{left});
  EXPECT_FALSE(fs::exists(platform::ConfigFolder() + "/Menuvine.log"));
}

TEST(UninstallCoreTest, DeletesOnlyInsideTheFolder) {
  std::string inst = MakeInstallation("inside");
  std::string parent = fs::path(inst).parent_path().string();
  std::string outside = MakeScratchDir("outside");
  WriteFile(outside + "/keep.txt", "keep");
  WriteFile(parent + "/beside.txt", "beside");
  // A file link and a folder link, each pointing outside; both must go as links while their
  // targets stay.
  fs::create_symlink(outside + "/keep.txt", inst + "/link-to-file");
  fs::create_directory_symlink(outside, inst + "/pdf_tools/link-to-folder");
  std::vector<double> steps;
  ASSERT_TRUE(DeleteInstallation(inst, [&](double p) { steps.push_back(p); }));
  EXPECT_FALSE(fs::exists(fs::symlink_status(inst)));
  EXPECT_EQ(tovu::testing::ReadFile(outside + "/keep.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(outside));
  EXPECT_EQ(tovu::testing::ReadFile(parent + "/beside.txt"), "beside");
  // The five files are Velmora.exe, Paginex.exe, a.txt and the two links; the folder link counts
  // as one file, not a tree. The steps run 4, 23, 42, 61, 80, then 100.
  ASSERT_EQ(steps.size(), 6u);  // five files (two of them links), then 100
  EXPECT_DOUBLE_EQ(steps[0], 4);
  EXPECT_DOUBLE_EQ(steps[4], 4 + 95.0 * 4 / 5);
  EXPECT_DOUBLE_EQ(steps.back(), 100);
}

// A sub-folder swapped for a link to another folder after the listing: the
// link goes, and nothing in the folder it points to.
TEST(UninstallCoreTest, SubFolderSwappedForALinkLeadsNowhereOutside) {
  std::string inst = MakeInstallation("swapped");
  std::string outside = MakeScratchDir("victim");
  // The same names the listing saw below pdf_tools.
  fs::create_directories(outside + "/sub");
  WriteFile(outside + "/Paginex.exe", "victim");
  WriteFile(outside + "/sub/a.txt", "victim");
  std::string moved = MakeScratchDir("moved") + "/pdf_tools";
  bool swapped = false;
  // The fault seam runs after the listing and replaces pdf_tools by a link to the victim folder
  // before anything is removed.
  ASSERT_TRUE(DeleteInstallation(inst, nullptr, nullptr, [&] {
    fs::rename(inst + "/pdf_tools", moved);
    fs::create_directory_symlink(outside, inst + "/pdf_tools");
    swapped = true;
  }));
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(fs::exists(fs::symlink_status(inst)));
  EXPECT_EQ(tovu::testing::ReadFile(outside + "/Paginex.exe"), "victim");
  EXPECT_EQ(tovu::testing::ReadFile(outside + "/sub/a.txt"), "victim");
  // The real sub-folder, renamed out of the tree, keeps its file too: the removal reaches neither
  // it nor the victim.
  EXPECT_EQ(tovu::testing::ReadFile(moved + "/sub/a.txt"), "a");
}

// Read-only sub-folders (for their owner) are emptied too: they are made
// writable first. As an unprivileged user, since root ignores modes.
TEST(UninstallCoreTest, ReadOnlySubFoldersAreEmptiedAsTheirOwner) {
  std::string base = tovu::testing::MakeUnprivilegedFolder("readonly");
  // An empty path means no unprivileged folder could be prepared.
  ASSERT_FALSE(base.empty());
  // Each failure returns its own code, so a non-zero result names the step that failed inside the
  // unprivileged run.
  int result = tovu::testing::RunAsUnprivileged([&] {
    std::string inst = base + "/TovuSoft/Tovu";
    fs::create_directories(inst + "/tools/ro/deeper");
    WriteFile(inst + "/Velmora.exe", "hub");
    WriteFile(inst + "/tools/ro/a.dll", "a");
    WriteFile(inst + "/tools/ro/deeper/b.dll", "b");
    // All three folders lose write permission; deeper is then left at 0500, readable and
    // searchable by its owner alone.
    for (const char* sub : {"/tools/ro/deeper", "/tools/ro", "/tools"})
      if (::chmod((inst + sub).c_str(), 0555) != 0) return 10;
    ::chmod((inst + "/tools/ro/deeper").c_str(), 0500);
    double last = 0;
    if (!DeleteInstallation(inst, [&](double p) { last = p; })) return 11;
    if (last != 100) return 12;
    if (fs::exists(fs::symlink_status(inst))) return 13;
    // An empty restart list shows that the read-only folders were emptied directly, with no
    // fallback.
    return platform::PendingDeletes().empty() ? 0 : 14;
  });
  EXPECT_EQ(result, 0);
}

// A file that cannot be deleted (the immutable flag, which needs root; a
// read-only folder no longer holds a file, see above) is listed for deletion
// at the next start and the removal goes on.
TEST(UninstallCoreTest, UndeletableFileIsListedForLater) {
  std::string inst = MakeInstallation("locked");
  fs::create_directories(inst + "/ro");
  const std::string held = inst + "/ro/held.dll";
  WriteFile(held, "x");
  // Only root can set the immutable flag, so otherwise hold returns false and the test is skipped.
  const bool root = geteuid() == 0;
  auto hold = [&](bool on) {
    if (!root) return false;
    return std::system(((on ? "chattr +i '" : "chattr -i '") + held + "' 2>/dev/null").c_str()) == 0;
  };
  if (!hold(true)) GTEST_SKIP() << "cannot make a file undeletable here";
  std::vector<double> steps;
  bool ok = DeleteInstallation(inst, [&](double p) { steps.push_back(p); });
  // The flag is cleared before any assertion, so a failing ASSERT cannot leave an immutable file
  // behind for the cleanup at the end.
  hold(false);
  ASSERT_TRUE(ok);
  auto pending = platform::PendingDeletes();
  // Neither delete nor rename works there: the entry names the file itself.
  EXPECT_NE(std::find(pending.begin(), pending.end(), held), pending.end());
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(inst + "/Velmora.exe"));
  // The four files are Velmora.exe, Paginex.exe, a.txt and held.dll; the held file still takes a
  // step.
  EXPECT_EQ(steps.size(), 5u);  // four files, then 100
  EXPECT_DOUBLE_EQ(steps.back(), 100);
  // The whole TovuSoft parent goes, including the held file now that it can be deleted.
  fs::remove_all(fs::path(inst).parent_path());
}

TEST(UninstallCoreTest, ShortcutsOfTheSuiteGoOthersStay) {
  std::string inst = MakeInstallation("shortcuts");
  std::string desktop = platform::DesktopFolder();
  std::string programs = platform::ProgramsFolder();
  fs::create_directories(desktop);
  fs::create_directories(programs + "/Tovu中心");
  auto suite = platform::Shortcut{"Tovu中心", inst + "/Velmora.exe", "", "", ""};
  auto other = platform::Shortcut{"Tovu notes", "/usr/bin/true", "", "", ""};
  ASSERT_TRUE(platform::WriteShortcut(desktop + "/Tovu中心.desktop", suite));
  // A desktop file whose name contains "Tovu" and whose target is the suite's goes, whatever else
  // its name says.
  ASSERT_TRUE(platform::WriteShortcut(desktop + "/Tovu copy.desktop", suite));
  // This one names "Tovu" too, but its target is not the suite's, so it stays.
  ASSERT_TRUE(platform::WriteShortcut(desktop + "/Tovu notes.desktop", other));
  // The only file in the menu folder, whose removal leaves that folder empty so it goes as well.
  ASSERT_TRUE(platform::WriteShortcut(programs + "/Tovu中心/hub.desktop", suite));
  // A file directly in the applications folder, outside "Tovu中心", which RemoveShortcuts does not
  // touch.
  ASSERT_TRUE(platform::WriteShortcut(programs + "/other.desktop", other));
  RemoveShortcuts(desktop, programs);
  EXPECT_FALSE(fs::exists(desktop + "/Tovu中心.desktop"));
  EXPECT_FALSE(fs::exists(desktop + "/Tovu copy.desktop"));
  EXPECT_TRUE(fs::exists(desktop + "/Tovu notes.desktop"));
  EXPECT_FALSE(fs::exists(programs + "/Tovu中心"));
  EXPECT_TRUE(fs::exists(programs + "/other.desktop"));
}

}  // namespace
}  // namespace tovu::uninstaller

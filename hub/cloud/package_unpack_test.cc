#include "hub/cloud/package_unpack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hub/cloud/cloud_test_support.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::WriteFile;

using Entry = testing::ZipEntry;

void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  ASSERT_TRUE(testing::MakeZip(path, entries));
}

void Damage(const std::string& path, const std::string& marker) {
  ASSERT_TRUE(testing::DamageFile(path, marker));
}

fs::perms Mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

TEST(SafeEntryPath, NamesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"a/b.txt", "a/b.txt"},       {"a\\b.txt", "a/b.txt"},   {"dir/", "dir/"},
      {"..foo", "..foo"},           {"a/..b/c", "a/..b/c"},    {"../x", nullptr},
      {"a/../../x", nullptr},       {"a\\..\\..\\x", nullptr}, {"..", nullptr},
      {"/etc/passwd", nullptr},     {"\\x", nullptr},          {"C:\\x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> path = SafeEntryPath(c.name);
    if (c.expected) {
      ASSERT_TRUE(path);
      EXPECT_EQ(c.expected, *path);
    } else {
      EXPECT_FALSE(path);
    }
  }
}

TEST(UnpackPackage, LaysOutFoldersKeepsModesAndRefusesEscapes) {
  std::string work = MakeScratchDir("unpack");
  std::string zip = work + "/pkg.zip";
  std::string target = work + "/install/pdf_tools";
  std::string outside = work + "/outside";
  fs::create_directories(target);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, target + "/linked");
  ASSERT_TRUE(WriteFile(target + "/Paginex.exe", "old program"));
  fs::permissions(target + "/Paginex.exe", fs::perms::owner_read);

  MakeZip(zip, {{"sub/dir/", "", 0755},
                {"sub/dir/notes.txt", "notes", 0100600},
                {"Paginex.exe", "new program", 0},
                {"readme", "read me", 0},
                {"bin\\run", "#!/bin/sh", 0100755},
                {"../x", "escape", 0100644},
                {"/abs", "escape", 0100644},
                {"linked/y", "escape", 0100644},
                {"link", "/etc/passwd", 0120777}});
  UnpackOptions options;
  options.zip_path = zip;
  options.scratch_folder = work + "/scratch";
  options.target_folder = target;
  ASSERT_TRUE(PrepareScratchFolder(options.scratch_folder));
  UnpackResult r = UnpackPackage(options);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(4, r.files);
  EXPECT_EQ(1, r.folders);
  EXPECT_EQ(4, r.refused);
  EXPECT_EQ(0, r.damaged);

  EXPECT_EQ("notes", ReadFile(target + "/sub/dir/notes.txt"));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, Mode(target + "/sub/dir/notes.txt"));
  EXPECT_EQ("new program", ReadFile(target + "/Paginex.exe"));
  EXPECT_EQ(static_cast<fs::perms>(0755), Mode(target + "/Paginex.exe"));
  EXPECT_EQ(static_cast<fs::perms>(0644), Mode(target + "/readme"));
  EXPECT_EQ(static_cast<fs::perms>(0755), Mode(target + "/bin/run"));
  EXPECT_FALSE(fs::exists(work + "/install/x"));
  EXPECT_FALSE(fs::exists("/abs"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/link")));
  EXPECT_TRUE(fs::is_empty(options.scratch_folder + "/sub/dir"));
}

TEST(UnpackPackage, DamagedEntrySkippedOnInstallEndsAnUpdate) {
  struct Case {
    const char* name;
    DamagedEntry policy;
    bool update;
    bool later_entry_present;
  };
  for (const Case& c : {Case{"install goes on", DamagedEntry::kSkip, false, true},
                        Case{"update stops", DamagedEntry::kStop, true, false}}) {
    SCOPED_TRACE(c.name);
    std::string work = MakeScratchDir("damaged");
    std::string zip = work + "/pkg.zip";
    MakeZip(zip, {{"first.txt", "first entry", 0100644},
                  {"broken.txt", "THIS-ENTRY-GETS-DAMAGED", 0100644},
                  {"last.txt", "last entry", 0100644}});
    Damage(zip, "THIS-ENTRY-GETS-DAMAGED");
    UnpackOptions options;
    options.zip_path = zip;
    options.scratch_folder = work + "/scratch";
    options.target_folder = work + "/target";
    options.damaged = c.policy;
    options.update = c.update;
    options.temp_folder = work;
    ASSERT_TRUE(PrepareScratchFolder(options.scratch_folder));
    UnpackResult r = UnpackPackage(options);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(1, r.damaged);
    EXPECT_EQ(!c.later_entry_present, r.stopped);
    EXPECT_EQ("first entry", ReadFile(options.target_folder + "/first.txt"));
    EXPECT_FALSE(fs::exists(options.target_folder + "/broken.txt"));
    EXPECT_FALSE(fs::exists(options.scratch_folder + "/broken.txt"));
    EXPECT_EQ(c.later_entry_present, fs::exists(options.target_folder + "/last.txt"));
  }
}

TEST(UnpackPackage, NotAZipIsNotOpened) {
  std::string work = MakeScratchDir("notzip");
  ASSERT_TRUE(WriteFile(work + "/pkg.zip", "package unavailable\n"));
  UnpackOptions options;
  options.zip_path = work + "/pkg.zip";
  options.scratch_folder = work + "/scratch";
  options.target_folder = work + "/target";
  EXPECT_FALSE(UnpackPackage(options).opened);
  options.zip_path = work + "/missing.zip";
  EXPECT_FALSE(UnpackPackage(options).opened);
}

TEST(PrepareScratchFolder, EmptiesOrCreates) {
  std::string work = MakeScratchDir("scratch");
  fs::create_directories(work + "/s/a");
  ASSERT_TRUE(WriteFile(work + "/s/a/b.txt", "x"));
  ASSERT_TRUE(WriteFile(work + "/s/c.txt", "y"));
  EXPECT_TRUE(PrepareScratchFolder(work + "/s"));
  EXPECT_TRUE(fs::is_empty(work + "/s"));
  EXPECT_TRUE(PrepareScratchFolder(work + "/new/deeper"));
  EXPECT_TRUE(fs::is_directory(work + "/new/deeper"));
}

}  // namespace
}  // namespace tovu::hub

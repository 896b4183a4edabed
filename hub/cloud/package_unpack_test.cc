/*
 * Tests the package unpacker: how SafeEntryPath treats entry names, and how UnpackPackage lays out
 * files and folders, sets modes, refuses packages, handles damaged entries, applies size and
 * free-space limits, reacts to placement and write failures, and recovers an interrupted update.
 * Each test gets a fresh work folder, and OptionsIn places the zip, the scratch folder and the
 * target folder inside it. A test builds a zip from ZipEntry lists, runs UnpackPackage and checks
 * the counters in UnpackResult. It then compares folder contents, flattened by Tree into sorted
 * "path=content" lines.
 */
#include "hub/cloud/package_unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>

#include "hub/testing/cloud_test_support.h"
#include "tests/support/hermetic.h"
#include "tests/support/killed_child.h"
#include "tests/support/write_limit.h"

namespace tovu::hub {
namespace {

namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::WriteFile;

using Entry = testing::ZipEntry;

// A fatal assertion here returns only from this helper, so the calling test goes on running with
// the failure already recorded.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  ASSERT_TRUE(testing::MakeZip(path, entries));
}

void Damage(const std::string& path, const std::string& marker) {
  ASSERT_TRUE(testing::DamageFile(path, marker));
}

// Keeps only the 0777 permission bits, so set-uid, set-gid and sticky bits never affect a
// comparison.
fs::perms Mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

TEST(SafeEntryPath, NamesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    const char* expected;  // nullptr: refused
  };
  // Backslashes come out as forward slashes, and a name that only starts with ".." (such as
  // "..foo") is kept. A ".." component, a leading slash or backslash, a drive prefix and the empty
  // name are each refused.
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

// The temp folder is the work folder itself, which is the same folder later given to
// RecoverInterruptedUpdates.
UnpackOptions OptionsIn(const std::string& work) {
  UnpackOptions options;
  options.zip_path = work + "/pkg.zip";
  options.scratch_folder = work + "/scratch";
  options.target_folder = work + "/target";
  options.temp_folder = work;
  return options;
}

// Every file below |folder| with its content, "<path>=<content>" sorted.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error_code overload, a folder that does not exist yields an empty list instead of
  // throwing. Only regular files are listed, so empty folders and a link to a folder (which is not
  // descended) leave no line.
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file())
      files.push_back(fs::relative(e.path(), folder).string() + "=" + ReadFile(e.path()));
  std::sort(files.begin(), files.end());
  return files;
}

TEST(UnpackPackage, LaysOutFoldersAndKeepsModesWithoutGroupOrOtherWrite) {
  std::string work = MakeScratchDir("unpack");
  UnpackOptions options = OptionsIn(work);
  const std::string target = options.target_folder;
  fs::create_directories(target);
  ASSERT_TRUE(WriteFile(target + "/Paginex.exe", "old program"));
  // The old file is left owner-read-only, yet its content must still be replaced by the new one.
  fs::permissions(target + "/Paginex.exe", fs::perms::owner_read);

  // The modes show the expected rules. "sub/dir/" counts as the one folder, and a mode of 0 still
  // gives a usable file (0644 for readme, 0755 expected for Paginex.exe). Group and other write
  // bits are dropped, so 0777 becomes 0755 and 0664 becomes 0644.
  MakeZip(options.zip_path, {{"sub/dir/", "", 0755},
                             {"sub/dir/notes.txt", "notes", 0100600},
                             {"Paginex.exe", "new program", 0},
                             {"readme", "read me", 0},
                             {"bin\\run", "#!/bin/sh", 0100755},
                             {"open.sh", "anyone may write", 0100777},
                             {"group.txt", "group may write", 0100664}});
  UnpackResult r = UnpackPackage(options);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(6, r.files);
  EXPECT_EQ(1, r.folders);

  EXPECT_EQ("notes", ReadFile(target + "/sub/dir/notes.txt"));
  EXPECT_EQ("new program", ReadFile(target + "/Paginex.exe"));
  struct FileMode {
    const char* file;
    unsigned mode;
  };
  for (const FileMode& m :
       {FileMode{"sub/dir/notes.txt", 0600}, FileMode{"Paginex.exe", 0755},
        FileMode{"readme", 0644}, FileMode{"bin/run", 0755}, FileMode{"open.sh", 0755},
        FileMode{"group.txt", 0644}}) {
    SCOPED_TRACE(m.file);
    EXPECT_EQ(static_cast<fs::perms>(m.mode), Mode(target + "/" + m.file));
  }
  // The scratch folder must hold no files once the unpack has finished.
  EXPECT_TRUE(Tree(options.scratch_folder).empty());
}

TEST(UnpackPackage, OneRefusedEntryRefusesTheWholePackage) {
  struct Case {
    const char* name;
    testing::ZipEntry bad;
  };
  // The cases are a parent-folder escape, an absolute name, a name below "linked" (a link in the
  // target pointing to a folder outside it), and an entry whose type bits mark a symbolic link.
  const Case cases[] = {
      {"parent folder", {"../x", "escape", 0100644}},
      {"absolute", {"/abs", "escape", 0100644}},
      {"below a linked folder", {"linked/y", "escape", 0100644}},
      {"link entry", {"link", "/etc/passwd", 0120777}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string work = MakeScratchDir("refused");
    UnpackOptions options = OptionsIn(work);
    fs::create_directories(options.target_folder);
    fs::create_directories(work + "/outside");
    fs::create_directory_symlink(work + "/outside", options.target_folder + "/linked");
    // Good entries sit before and after the bad one. None of them may remain in the target, so a
    // single refusal decides the whole package.
    MakeZip(options.zip_path, {{"good.txt", "good", 0100644}, c.bad, {"last.txt", "last", 0}});
    UnpackResult r = UnpackPackage(options);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(1, r.refused);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_TRUE(Tree(options.target_folder).empty());
    EXPECT_TRUE(fs::is_empty(work + "/outside"));
    EXPECT_FALSE(fs::exists(work + "/x"));
    EXPECT_FALSE(fs::exists("/abs"));
    // symlink_status is used so that a link entry would be found even when its target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(options.target_folder + "/link")));
  }
}

TEST(UnpackPackage, DamagedEntrySkippedOnInstallEndsAnUpdateWithNothingPlaced) {
  struct Case {
    const char* name;
    DamagedEntry policy;
    bool update;
    std::vector<std::string> expected;
  };
  // Under kSkip, an install places the entries around the damaged one. Under kStop, an update
  // stops and the old first.txt stays as it was.
  const Case cases[] = {
      {"install goes on", DamagedEntry::kSkip, false,
       {"first.txt=first entry", "last.txt=last entry"}},
      {"update places nothing", DamagedEntry::kStop, true, {"first.txt=old first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string work = MakeScratchDir("damaged");
    UnpackOptions options = OptionsIn(work);
    options.damaged = c.policy;
    options.update = c.update;
    fs::create_directories(options.target_folder);
    if (c.update) {
      ASSERT_TRUE(WriteFile(options.target_folder + "/first.txt", "old first"));
    }
    MakeZip(options.zip_path, {{"first.txt", "first entry", 0100644},
                               {"broken.txt", "THIS-ENTRY-GETS-DAMAGED", 0100644},
                               {"last.txt", "last entry", 0100644}});
    // The marker text is located in the zip bytes to damage that entry's data in the archive.
    Damage(options.zip_path, "THIS-ENTRY-GETS-DAMAGED");
    UnpackResult r = UnpackPackage(options);
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(1, r.damaged);
    EXPECT_EQ(c.update, r.stopped);
    EXPECT_EQ(!c.update, r.Succeeded());
    EXPECT_EQ(c.expected, Tree(options.target_folder));
  }
}

TEST(UnpackPackage, PackagesThatExpandBeyondTheLimitsOrTheFreeSpaceAreRefused) {
  const std::string zeros(8 << 20, '\0');  // 8 MiB that deflate to a few KiB
  const std::string part(600 << 10, 'a');
  struct Case {
    const char* name;
    std::vector<testing::ZipEntry> entries;
    UnpackLimits limits;
    std::optional<uint64_t> free;
    bool refused;
  };
  // The limits are listed entry limit first, then total limit. Two parts of 600 KiB (614400 bytes
  // each) give 1228800 bytes. That is under the 1 MiB entry limit, over a 1 MiB (1048576) total
  // and under a 2 MiB total. In the free-space case, 1000 free bytes cannot hold one part.
  const Case cases[] = {
      {"entry over the entry limit", {{"a.txt", "a", 0}, {"bomb.bin", zeros, 0, true}},
       {1 << 20, 64 << 20}, std::nullopt, true},
      {"entries over the total", {{"one", part, 0, true}, {"two", part, 0, true}},
       {1 << 20, 1 << 20}, std::nullopt, true},
      {"not enough free space", {{"one", part, 0, true}}, {}, 1000, true},
      {"within every limit", {{"one", part, 0, true}, {"two", part, 0, true}},
       {1 << 20, 2 << 20}, uint64_t{1} << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string work = MakeScratchDir("limits");
    UnpackOptions options = OptionsIn(work);
    // This assertion sits in the test body, so a zip that could not be built ends the test here.
    ASSERT_TRUE(testing::MakeZip(options.zip_path, c.entries));
    // The zip itself stays under 64 KiB, so any refusal comes from the expanded size and not from
    // the archive's size.
    ASSERT_LT(fs::file_size(options.zip_path), 64u << 10);
    options.limits = c.limits;
    // The lambda captures the case by reference, and the case lives in the array for the whole
    // test.
    if (c.free) options.free_space = [&](const std::string&) { return c.free; };
    UnpackResult r = UnpackPackage(options);
    EXPECT_EQ(c.refused, r.too_large);
    EXPECT_EQ(!c.refused, r.Succeeded());
    EXPECT_EQ(c.refused, Tree(options.target_folder).empty());
    EXPECT_TRUE(Tree(options.scratch_folder).empty());
  }
}

// The bytes written count, not the sizes the archive declares.
TEST(UnpackPackage, AnEntryThatLiesAboutItsSizeIsStoppedAtTheLimit) {
  std::string work = MakeScratchDir("liar");
  UnpackOptions options = OptionsIn(work);
  MakeZip(options.zip_path, {{"bomb.bin", std::string(8 << 20, '\0'), 0, true}});
  // Declared size 8 MiB (local and central headers) rewritten as 1000 bytes.
  std::string bytes = ReadFile(options.zip_path);
  const std::string real("\x00\x00\x80\x00", 4), forged("\xe8\x03\x00\x00", 4);
  int patched = 0;
  // Each occurrence is replaced, and the search resumes just past the 4 bytes it replaced.
  for (size_t at = bytes.find(real); at != std::string::npos; at = bytes.find(real, at + 4)) {
    bytes.replace(at, 4, forged);
    ++patched;
  }
  // The local and central headers must both be rewritten, or the size that the archive declares
  // would still be the true one.
  ASSERT_GE(patched, 2);
  ASSERT_TRUE(WriteFile(options.zip_path, bytes));
  // The forged size passes both 1 MiB limits, so only counting the bytes as they are written can
  // stop the 8 MiB that the entry really holds.
  options.limits = {1 << 20, 1 << 20};
  UnpackResult r = UnpackPackage(options);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_TRUE(Tree(options.target_folder).empty());
  EXPECT_TRUE(Tree(options.scratch_folder).empty());
  EXPECT_TRUE(r.too_large);
}

TEST(UnpackPackage, LimitsFollowThePackageSizeOfTheDocument) {
  struct Case {
    const char* text;
    uint64_t total;
    uint64_t entry;
  };
  const uint64_t kTotal = kDefaultMaxTotalBytes, kEntry = kDefaultMaxEntryBytes;
  // Text that does not parse gives the defaults. Otherwise the limits are 32 times the size, with
  // a space and lower case allowed and units counted in powers of 1024. For example, 5MB gives 160
  // MiB, while 1.0MB (32 MiB) and 800KB (25 MiB) are raised to 64 MiB, and 1GB (32 GiB) is cut to
  // 4 GiB.
  const Case cases[] = {
      {"", kTotal, kEntry},
      {"unknown", kTotal, kEntry},
      {"3.5XB", kTotal, kEntry},
      {"5MB", 160ull << 20, 160ull << 20},  // 32 times the package
      {"10 mb", 320ull << 20, 320ull << 20},
      {"1.0MB", 64ull << 20, 64ull << 20},  // never below 64 MiB
      {"800KB", 64ull << 20, 64ull << 20},
      {"1GB", 4ull << 30, 4ull << 30},      // never above 4 GiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UnpackLimits limits = LimitsForPackageSize(c.text);
    EXPECT_EQ(c.total, limits.max_total_bytes);
    EXPECT_EQ(c.entry, limits.max_entry_bytes);
  }
}

// A file that cannot be put in place fails the package; an update then keeps
// every old file (no mix of old and new) and leaves no staged files behind.
TEST(UnpackPackage, AFileThatCannotBePlacedFailsAndAnUpdateKeepsAllOldFiles) {
  struct Case {
    const char* name;
    bool update;
    std::function<void(const std::string& target)> obstruct;
  };
  // The obstruction goes in after the old files, so the snapshot in before includes it. For the
  // install case, only the failure itself is checked.
  const Case cases[] = {
      {"update, a file where a folder must be", true,
       [](const std::string& t) { ASSERT_TRUE(WriteFile(t + "/sub", "a file")); }},
      {"update, a non-empty folder where a file must be", true,
       [](const std::string& t) {
         fs::create_directories(t + "/z.dat/inner");
         ASSERT_TRUE(WriteFile(t + "/z.dat/inner/keep", "keep"));
       }},
      {"install, a file where a folder must be", false,
       [](const std::string& t) { ASSERT_TRUE(WriteFile(t + "/sub", "a file")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string work = MakeScratchDir("obstructed");
    UnpackOptions options = OptionsIn(work);
    options.update = c.update;
    // Updates stop on a damaged entry and installs skip it, which keeps the same pairing used
    // elsewhere in these tests.
    options.damaged = c.update ? DamagedEntry::kStop : DamagedEntry::kSkip;
    const std::string& target = options.target_folder;
    fs::create_directories(target);
    ASSERT_TRUE(WriteFile(target + "/a.exe", "old a"));
    ASSERT_TRUE(WriteFile(target + "/b.txt", "old b"));
    c.obstruct(target);
    const std::vector<std::string> before = Tree(target);
    MakeZip(options.zip_path, {{"a.exe", "new a", 0100755},
                               {"b.txt", "new b", 0100644},
                               {"sub/c.txt", "new c", 0100644},
                               {"z.dat", "new z", 0100644}});
    UnpackResult r = UnpackPackage(options);
    EXPECT_TRUE(r.opened);
    EXPECT_GE(r.place_failed, 1);
    EXPECT_FALSE(r.Succeeded());
    if (c.update) {
      EXPECT_EQ(before, Tree(target));
    }
  }

  // Unobstructed, the same update switches every file and leaves nothing aside.
  std::string work = MakeScratchDir("update");
  UnpackOptions options = OptionsIn(work);
  options.update = true;
  options.damaged = DamagedEntry::kStop;
  fs::create_directories(options.target_folder);
  ASSERT_TRUE(WriteFile(options.target_folder + "/a.exe", "old a"));
  MakeZip(options.zip_path, {{"a.exe", "new a", 0100755}, {"sub/c.txt", "new c", 0100644}});
  EXPECT_TRUE(UnpackPackage(options).Succeeded());
  EXPECT_EQ((std::vector<std::string>{"a.exe=new a", "sub/c.txt=new c"}),
            Tree(options.target_folder));
}

// The hub ended between two renames of an update's switch (or after the
// last one, before the switch was complete): at the next start every file is
// the old one again, with nothing of the update, no staged or set-aside file
// and no journal left, so the update is offered again. A switch that
// completed stands.
TEST(UnpackPackage, AnUpdateEndedMidSwitchIsTakenBackAtTheNextStart) {
  const std::vector<std::string> old_files = {"a.exe=old a", "b.txt=old b"};
  const std::vector<std::string> new_files = {"a.exe=new a", "b.txt=new b", "sub/c.txt=new c"};
  // The values 1, 2 and 3 end the child after that many completed switches, and 0 never matches,
  // so that child runs to the end.
  for (const size_t ended_after : {1u, 2u, 3u, 0u}) {  // 0: not ended
    SCOPED_TRACE("ended after switch " + std::to_string(ended_after));
    const std::string work = MakeScratchDir("switch");
    UnpackOptions options = OptionsIn(work);
    options.update = true;
    options.damaged = DamagedEntry::kStop;
    fs::create_directories(options.target_folder);
    ASSERT_TRUE(WriteFile(options.target_folder + "/a.exe", "old a"));
    ASSERT_TRUE(WriteFile(options.target_folder + "/b.txt", "old b"));
    MakeZip(options.zip_path, {{"a.exe", "new a", 0100755},
                               {"b.txt", "new b", 0100644},
                               {"sub/c.txt", "new c", 0100644}});
    options.after_switch = [ended_after](size_t switched) {
      // SIGKILL cannot be caught, so the child dies with no cleanup, as it would if the hub were
      // killed.
      if (switched == ended_after) std::raise(SIGKILL);
    };
    if (!tovu::testing::RunInChildKilledAfter([&] { UnpackPackage(options); }, 60000))
      GTEST_SKIP() << "no child processes here";
    if (ended_after != 0) {
      // This proves the child had changed the target before it died, so the recovery has something
      // to take back.
      EXPECT_NE(old_files, Tree(options.target_folder)) << "the switch was under way";
    }
    // Recovery runs in this process on the work folder, which is also the temp folder set by
    // OptionsIn.
    RecoverInterruptedUpdates(work);  // the next start
    EXPECT_EQ(Tree(options.target_folder), ended_after == 0 ? new_files : old_files);
  }
}

// A full disk while unpacking is our side's failure, not a damaged entry:
// neither an install (which skips damaged entries) nor an update may place
// anything, and the files already in the target folder stay as they were.
// The small entry stays in the stream's buffer until the file is closed.
TEST(UnpackPackage, AFullDiskPlacesNothingAndKeepsEveryOldFile) {
  struct Case {
    const char* name;
    bool update;
    size_t entry_bytes;
    uint64_t limit;
  };
  // The second case uses a 500-byte entry under a 256-byte limit, which fails only when the
  // buffered bytes are written out at close.
  const Case cases[] = {
      {"install, large entry", false, 256 << 10, 64 << 10},
      {"install, entry flushed at close", false, 500, 256},
      {"update, large entry", true, 256 << 10, 64 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string work = MakeScratchDir("full-disk");
    UnpackOptions options = OptionsIn(work);
    options.update = c.update;
    options.damaged = c.update ? DamagedEntry::kStop : DamagedEntry::kSkip;
    fs::create_directories(options.target_folder);
    ASSERT_TRUE(WriteFile(options.target_folder + "/a.exe", "old a"));
    MakeZip(options.zip_path, {{"a.exe", "new a", 0100755},
                               {"big.dat", std::string(c.entry_bytes, 'q'), 0100644, true},
                               {"z.txt", "new z", 0100644}});
    const std::vector<std::string> before = Tree(options.target_folder);
    UnpackResult r;
    {
      tovu::testing::ScopedFileSizeLimit limit(c.limit);
      if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
      r = UnpackPackage(options);
    }
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.write_failed);
    EXPECT_FALSE(r.Succeeded());
    // No file may be counted as placed, not even a.exe, which comes before the entry that failed.
    EXPECT_EQ(0, r.files);
    EXPECT_EQ(before, Tree(options.target_folder));
  }
}

TEST(UnpackPackage, NotAZipIsNotOpened) {
  std::string work = MakeScratchDir("notzip");
  ASSERT_TRUE(WriteFile(work + "/pkg.zip", "package unavailable\n"));
  UnpackOptions options = OptionsIn(work);
  // Both a file that is no zip and a missing file must report that the package was not opened.
  EXPECT_FALSE(UnpackPackage(options).opened);
  options.zip_path = work + "/missing.zip";
  EXPECT_FALSE(UnpackPackage(options).opened);
}

}  // namespace
}  // namespace tovu::hub

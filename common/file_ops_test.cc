/*
 * Tests of RandomName, FreeTargetPath, DeleteAside and RemoveOrSchedule, each run in its own
 * scratch folder. A non-empty folder placed at the target's path cannot be deleted, which forces
 * the code past its delete step into renaming aside, moving to a temp folder and handing the path
 * to a scheduler. FakeScheduler records every path it is handed and answers with its accept flag,
 * so a test can check both what was scheduled and how a refusal is reported. The read-only-folder
 * test runs its steps in an unprivileged child, which reports the number of the first failed
 * check.
 */
#include "common/file_ops.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/hermetic.h"
#include "tests/support/unprivileged.h"

namespace tovu {
namespace {

using testing::MakeScratchDir;
using testing::ReadFile;
using testing::WriteFile;

// Path helpers of the test itself, so results are not checked with the code under test; every path
// given to them here contains "/".
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// Records what the restart scheduler was handed.
struct FakeScheduler {
  std::vector<std::string> paths;
  bool accept = true;
  // The returned callable captures this, so the FakeScheduler must outlive every options object
  // holding it.
  PendingDeleteScheduler fn() {
    return [this](const std::string& p) {
      paths.push_back(p);
      return accept;
    };
  }
};

// A file that unlink() cannot remove even as root: a folder with content
// sitting where the file should be.
std::string MakeUndeletableTarget(const std::string& dir, const std::string& name) {
  // EXPECT rather than ASSERT because gtest allows ASSERT only in functions returning void; a
  // failed setup still fails the test.
  const std::string target = dir + "/" + name;
  EXPECT_EQ(mkdir(target.c_str(), 0755), 0);
  EXPECT_TRUE(WriteFile(target + "/inner", "payload"));
  return target;
}

TEST(RandomNameTest, AlphabetLengthAndSpread) {
  const std::regex pattern("[0-9a-z]{5}");
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  std::vector<std::string> names[4];
  for (auto& list : names) {
    // Four threads each draw 250 names into their own list, so RandomName is called concurrently
    // without sharing a container: 4 × 250 = 1000 draws.
    threads.emplace_back([&list] {
      for (int i = 0; i < 250; ++i) list.push_back(RandomName());
    });
  }
  for (auto& t : threads) t.join();
  for (auto& list : names) {
    for (const std::string& n : list) {
      ASSERT_TRUE(std::regex_match(n, pattern)) << n;
      seen.insert(n);
    }
  }
  // 1000 draws from 36^5 names: a handful of repeats at most.
  EXPECT_GT(seen.size(), 990u);
  // An explicit length overrides the default of five characters.
  EXPECT_EQ(RandomName(2).size(), 2u);
}

TEST(FreeTargetPathTest, PlainAndMissingFilesAreDeleted) {
  const std::string dir = MakeScratchDir("free");
  FakeScheduler scheduler;
  FreePathOptions options;
  options.schedule = scheduler.fn();

  ASSERT_TRUE(WriteFile(dir + "/a.exe", "x"));
  // Mode 0444 makes the file itself read-only; it must still end up deleted.
  ASSERT_EQ(chmod((dir + "/a.exe").c_str(), 0444), 0);
  FreePathResult r = FreeTargetPath(dir + "/a.exe", options);
  EXPECT_TRUE(r.freed && r.deleted);
  EXPECT_EQ(r.delete_error, 0);
  EXPECT_FALSE(Exists(dir + "/a.exe"));

  // A target that never existed counts as freed and deleted, and neither this case nor the
  // previous one reaches the scheduler.
  r = FreeTargetPath(dir + "/never-there.exe", options);
  EXPECT_TRUE(r.freed && r.deleted);
  EXPECT_TRUE(scheduler.paths.empty());
}

TEST(FreeTargetPathTest, UndeletableFileGoesAsideToTempAndIsScheduled) {
  const std::string dir = MakeScratchDir("inuse");
  const std::string temp = MakeScratchDir("temp");
  const std::string target = MakeUndeletableTarget(dir, "Paginex.exe");
  FakeScheduler scheduler;
  FreePathOptions options;
  options.temp_dir = temp;
  options.schedule = scheduler.fn();

  const FreePathResult r = FreeTargetPath(target, options);
  EXPECT_TRUE(r.freed);
  EXPECT_FALSE(r.deleted);
  // The first delete and the retry both fail on the folder, while the rename aside and the move
  // into temp succeed, so the target's name is free and the folder lives on in temp under a new
  // random name.
  EXPECT_NE(r.delete_error, 0);
  EXPECT_NE(r.retry_error, 0);
  EXPECT_EQ(r.rename_error, 0);
  EXPECT_EQ(r.move_error, 0);
  EXPECT_FALSE(Exists(target));
  EXPECT_EQ(FolderOf(r.aside_path), dir);
  EXPECT_TRUE(std::regex_match(BaseName(r.aside_path), std::regex("[0-9a-z]{5}\\.del")));
  EXPECT_FALSE(Exists(r.aside_path));  // moved on into the temp folder
  EXPECT_EQ(FolderOf(r.pending_path), temp);
  EXPECT_TRUE(std::regex_match(BaseName(r.pending_path), std::regex("[0-9a-z]{5}\\.del")));
  EXPECT_EQ(ReadFile(r.pending_path + "/inner"), "payload");
  EXPECT_TRUE(r.scheduled);
  EXPECT_EQ(scheduler.paths, std::vector<std::string>{r.pending_path});

  // The system temp folder (the sandbox's TMPDIR) is the default.
  FreePathOptions defaults;
  const FreePathResult d = FreeTargetPath(MakeUndeletableTarget(dir, "b.exe"), defaults);
  EXPECT_EQ(d.move_error, 0);
  EXPECT_EQ(FolderOf(d.pending_path), std::string(getenv("TMPDIR")));
  EXPECT_FALSE(d.scheduled);  // no scheduler given
}

TEST(FreeTargetPathTest, FailedMoveSchedulesTheAsideFile) {
  const std::string dir = MakeScratchDir("nomove");
  const std::string target = MakeUndeletableTarget(dir, "t.exe");
  FakeScheduler scheduler;
  scheduler.accept = false;
  FreePathOptions options;
  // A temp folder that does not exist makes the move fail with ENOENT, so the aside file stays
  // next to the target and is the path that gets scheduled.
  options.temp_dir = dir + "/missing-temp";
  options.schedule = scheduler.fn();

  const FreePathResult r = FreeTargetPath(target, options);
  EXPECT_TRUE(r.freed);
  EXPECT_EQ(r.move_error, ENOENT);
  EXPECT_EQ(r.pending_path, r.aside_path);
  EXPECT_TRUE(Exists(r.aside_path));
  EXPECT_EQ(scheduler.paths, std::vector<std::string>{r.aside_path});
  EXPECT_FALSE(r.scheduled);  // the scheduler refused
}

TEST(FreeTargetPathTest, ReadOnlyFolderReportsEveryFailedStep) {
  // Root ignores folder modes: the steps run as an unprivileged user, whose
  // answer is the number of the first failed check.
  const std::string dir = testing::MakeUnprivilegedFolder("readonly");
  const int failed_check = testing::RunAsUnprivileged([&] {
    // The file is written before the folder becomes 0555, after which an unprivileged user can
    // neither unlink nor rename inside it; 100 marks a failed setup.
    if (!WriteFile(dir + "/locked.exe", "x") || chmod(dir.c_str(), 0555) != 0) return 100;
    FakeScheduler scheduler;
    FreePathOptions options;
    options.schedule = scheduler.fn();
    const FreePathResult r = FreeTargetPath(dir + "/locked.exe", options);
    // Owner write is restored before the checks run, so the scratch folder can be cleaned up even
    // when a check fails.
    chmod(dir.c_str(), 0700);
    const bool checks[] = {
        !r.freed,
        r.delete_error == EACCES,
        r.retry_error == EACCES,
        r.rename_error == EACCES,
        scheduler.paths.empty(),
        ReadFile(dir + "/locked.exe") == "x",
    };
    // Returns the 1-based index of the first false check, which the failure message below maps to
    // its meaning.
    for (int i = 0; i < static_cast<int>(std::size(checks)); ++i)
      if (!checks[i]) return i + 1;
    return 0;
  });
  EXPECT_EQ(failed_check, 0)
      << "1 freed, 2 delete error, 3 retry error, 4 rename error, 5 scheduled, "
         "6 file changed, 100 no setup, -1 no unprivileged child";
}

TEST(DeleteAsideTest, UninstallerNumbering) {
  const std::string dir = MakeScratchDir("uninstall");
  const std::string temp = MakeScratchDir("utemp");
  FakeScheduler scheduler;
  ASSERT_TRUE(WriteFile(dir + "/plain.dll", "x"));
  // A deletable file is removed outright whatever number is passed.
  EXPECT_TRUE(DeleteAside(dir + "/plain.dll", 0, scheduler.fn(), temp).deleted);

  const FreePathResult r =
      DeleteAside(MakeUndeletableTarget(dir, "Tallyx.dll"), 17, scheduler.fn(), temp);
  EXPECT_EQ(r.retry_error, 0);  // no read-only step in this variant
  EXPECT_EQ(FolderOf(r.pending_path), temp);
  // The number is appended after the five random characters, so 17 gives five characters, then
  // "17", then ".del".
  EXPECT_TRUE(std::regex_match(BaseName(r.pending_path), std::regex("[0-9a-z]{5}17\\.del")));
  EXPECT_TRUE(r.scheduled);
}

TEST(RemoveOrScheduleTest, RenamesToTickPrefixedNameInPlace) {
  const std::string dir = MakeScratchDir("tick");
  FakeScheduler scheduler;
  ASSERT_TRUE(WriteFile(dir + "/init.json", "{}"));
  EXPECT_TRUE(RemoveOrSchedule(dir + "/init.json", scheduler.fn()).deleted);

  const FreePathResult r =
      RemoveOrSchedule(MakeUndeletableTarget(dir, "pkg.zip"), scheduler.fn());
  EXPECT_TRUE(r.freed);
  EXPECT_EQ(FolderOf(r.pending_path), dir);
  // The in-place name is a hexadecimal tick count, "_", then the original base name, kept in the
  // target's folder; the folder still exists there because removing it is left to the scheduler.
  EXPECT_TRUE(std::regex_match(BaseName(r.pending_path), std::regex("[0-9a-f]+_pkg\\.zip")))
      << r.pending_path;
  EXPECT_TRUE(Exists(r.pending_path));
  EXPECT_EQ(scheduler.paths, std::vector<std::string>{r.pending_path});
}

}  // namespace
}  // namespace tovu

// The system program's modules driven headless, in the test's own home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/paths.h"
#include "tests/support/hermetic.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"
#include "tools/system/move_file.h"
#include "tools/system/system_modules.h"
#include "tools/system/treemap.h"

namespace tovu::tools::system {
namespace {

namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;

using Outcome = HeadlessOutcome;

// Runs the system program headless with its output captured. |install| is the folder searched for
// old logs; empty means none.
Outcome Keelwork(std::vector<std::string> args, const std::string& install = std::string()) {
  return RunHeadlessCaptured(KeelworkProgramFor(install), args);
}

class KeelworkCleanupTest : public ::testing::Test {
 protected:
  // Rebuilds the cache and the home trash from scratch for each test. It puts 5000 bytes under
  // appA, 300 in thumbnails and 3 in the trash, plus links leading out to a folder whose contents
  // must survive.
  void SetUp() override {
    cache_ = platform::UserCacheFolder();
    trash_ = platform::UserDataFolder() + "/Trash";
    outside_ = MakeScratchDir("outside");
    install_ = MakeScratchDir("install");
    fs::remove_all(cache_);
    fs::remove_all(trash_);
    fs::create_directories(cache_ + "/appA/sub");
    fs::create_directories(cache_ + "/appC");
    fs::create_directories(cache_ + "/thumbnails/large");
    fs::create_directories(trash_ + "/files");
    ASSERT_TRUE(WriteFile(cache_ + "/appA/sub/blob", std::string(5000, 'a')));
    ASSERT_TRUE(WriteFile(cache_ + "/thumbnails/large/t.png", std::string(300, 't')));
    ASSERT_TRUE(WriteFile(trash_ + "/files/old.txt", "old"));
    ASSERT_TRUE(WriteFile(outside_ + "/precious.txt", "keep me"));
    // Links from the cache to outside: one as a whole program folder, one
    // inside a program's folder.
    fs::create_directory_symlink(outside_, cache_ + "/appB");
    // appC is a real folder, so it is listed, but emptying it must remove this link without
    // touching the file it points at.
    fs::create_symlink(outside_ + "/precious.txt", cache_ + "/appC/link");
    // A link deep inside a listed folder: cleaning appA must remove the link without descending
    // into outside_.
    fs::create_directory_symlink(outside_, cache_ + "/appA/sub/dir-link");
    // Only the _old.log file is a target; the current log beside it must stay.
    ASSERT_TRUE(WriteFile(install_ + "/Velmora_old.log", "previous run"));
    ASSERT_TRUE(WriteFile(install_ + "/Velmora.log", "this run"));
  }
  std::string cache_, trash_, outside_, install_;
};

TEST_F(KeelworkCleanupTest, ListsFirstThenCleansOnlyWhatIsAskedNeverThroughLinks) {
  // No file given: the user's home folder.
  Outcome r = Keelwork({"--module", "c_clearup"}, install_);
  ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
  const std::string list = r.Note();
  // The 5000 bytes are expected as 4.9 KB, which is 5000 / 1024 ≈ 4.88 rounded to one decimal.
  // appC is matched by name only.
  for (const char* shown : {"缓存:appA 4.9 KB", "缓存:appC", "缩略图 300 B", "回收站 3 B", "旧日志:Velmora_old.log"})
    EXPECT_NE(list.find(shown), std::string::npos) << shown << " in " << list;
  EXPECT_EQ(list.find("appB"), std::string::npos) << list;  // a link, not the user's folder
  EXPECT_TRUE(fs::exists(cache_ + "/appA/sub/blob"));       // listing removes nothing

  // The space after the comma must not break matching, since an unknown name would fail the run.
  // appA was not asked for and must survive.
  r = Keelwork({"--module", "c_clearup", "--option", "clean=yes", "--option", "items=缩略图, 回收站"}, install_);
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_TRUE(fs::is_empty(cache_ + "/thumbnails"));
  // The trash folder itself must remain and only be emptied, because is_empty needs the folder to
  // exist.
  EXPECT_TRUE(fs::is_empty(trash_));
  EXPECT_TRUE(fs::exists(cache_ + "/appA/sub/blob"));

  // Without items= every target is cleaned, including the old log in the install folder.
  r = Keelwork({"--module", "c_clearup", "--option", "clean=yes"}, install_);
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_TRUE(fs::is_empty(cache_ + "/appA"));
  EXPECT_TRUE(fs::is_empty(cache_ + "/appC"));
  EXPECT_FALSE(fs::exists(install_ + "/Velmora_old.log"));
  EXPECT_TRUE(fs::exists(install_ + "/Velmora.log"));
  // Everything the links pointed at is still there.
  EXPECT_EQ(ReadFile(outside_ + "/precious.txt"), "keep me");
  // appB was never a target, so the link itself is left as it was.
  EXPECT_TRUE(fs::is_symlink(cache_ + "/appB"));
}

// A program's cache folder whose name holds a comma is named in items= with
// the comma escaped, as the window sends it, and cleaned alone.
TEST_F(KeelworkCleanupTest, AFolderNameWithACommaIsCleanedAlone) {
  // Created after SetUp, so it is one more cache target beside appA and appC.
  fs::create_directories(cache_ + "/app,X");
  ASSERT_TRUE(WriteFile(cache_ + "/app,X/blob", "cached"));
  // JoinNames escapes the comma, so the name is split back as one item rather than as 缓存:app and
  // X.
  Outcome r = Keelwork({"--module", "c_clearup", "--option", "clean=yes", "--option",
                        "items=" + JoinNames({"缓存:app,X"})},
                       install_);
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_TRUE(fs::is_empty(cache_ + "/app,X"));
  EXPECT_TRUE(fs::exists(cache_ + "/appA/sub/blob"));
}

TEST_F(KeelworkCleanupTest, RefusesOtherFoldersAndUnknownItems) {
  // An input other than the home folder is refused with exit code 1 before anything is cleaned.
  Outcome r = Keelwork({"--module", "c_clearup", "--option", "clean=yes", outside_});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("只清理当前用户自己的文件夹"), std::string::npos) << r.lines[0];
  // No input here, so the home check passes and the unknown item name is what fails.
  r = Keelwork({"--module", "c_clearup", "--option", "clean=yes", "--option", "items=系统"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("清单中没有 系统"), std::string::npos) << r.lines[0];
  // Neither refused run changed the cache or the trash.
  EXPECT_TRUE(fs::exists(cache_ + "/appA/sub/blob"));
  EXPECT_TRUE(fs::exists(trash_ + "/files/old.txt"));
}

class KeelworkMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files of 3, 2 and 1 MiB, plus links to a 4 MiB file and to its folder, which must not be
    // counted.
    root_ = MakeScratchDir("search");
    dest_ = MakeScratchDir("dest");
    fs::create_directories(root_ + "/a/b");
    ASSERT_TRUE(WriteFile(root_ + "/a/b/three.bin", std::string(3 << 20, '3')));
    ASSERT_TRUE(WriteFile(root_ + "/two.bin", std::string(2 << 20, '2')));
    ASSERT_TRUE(WriteFile(root_ + "/one.bin", std::string(1 << 20, '1')));
    const std::string outside = MakeScratchDir("big-outside");
    ASSERT_TRUE(WriteFile(outside + "/huge.bin", std::string(4 << 20, 'h')));
    fs::create_symlink(outside + "/huge.bin", root_ + "/huge-link");
    fs::create_directory_symlink(outside, root_ + "/dir-link");
  }
  std::string root_, dest_;
};

TEST_F(KeelworkMoveTest, ListsTheLargestThenMovesThemWithoutReplacing) {
  // min_mb=2 keeps three.bin and two.bin; one.bin, at 1 MiB, falls below the limit.
  Outcome r = Keelwork({"--module", "largefile_move", "--option", "min_mb=2", root_});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  const std::string list = r.Note();
  const size_t three = list.find("three.bin 3.0 MB"), two = list.find("two.bin 2.0 MB");
  ASSERT_NE(three, std::string::npos) << list;
  ASSERT_NE(two, std::string::npos) << list;
  // The listing is largest first, so three.bin's entry comes before two.bin's.
  EXPECT_LT(three, two);
  EXPECT_EQ(list.find("one.bin"), std::string::npos);
  EXPECT_EQ(list.find("huge"), std::string::npos);  // links are not followed
  EXPECT_TRUE(fs::exists(root_ + "/two.bin"));

  // A file already at the destination makes the moved two.bin land as two(1).bin instead of
  // replacing it.
  ASSERT_TRUE(WriteFile(dest_ + "/two.bin", "already here"));
  r = Keelwork({"--module", "largefile_move", "--option", "min_mb=2", "--option", "to=" + dest_, "--option",
                "link=yes", root_});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  // The outputs come in the same largest-first order as the listing.
  EXPECT_EQ(r.Outputs(0), (std::vector<std::string>{dest_ + "/three.bin", dest_ + "/two(1).bin"}));
  EXPECT_EQ(ReadFile(dest_ + "/two.bin"), "already here");
  EXPECT_EQ(fs::file_size(dest_ + "/two(1).bin"), 2u << 20);
  // With link=yes each moved file leaves a link at its old place that points to its new one.
  EXPECT_TRUE(fs::is_symlink(root_ + "/a/b/three.bin"));
  EXPECT_EQ(fs::read_symlink(root_ + "/a/b/three.bin"), dest_ + "/three.bin");
  EXPECT_TRUE(fs::exists(root_ + "/one.bin"));

  // A destination folder that does not exist fails the run with exit code 1.
  r = Keelwork({"--module", "largefile_move", "--option", "to=" + dest_ + "/missing", root_});
  EXPECT_EQ(r.code, 1);
}

TEST_F(KeelworkMoveTest, ACopyAcrossDisksIsVerifiedBeforeTheOriginalGoes) {
  const std::string file = root_ + "/two.bin";
  std::string error;
  // What a move between file systems does, forced on one.
  std::string placed = MoveFileTo(file, dest_, MoveMode::kCopy, nullptr, &error);
  ASSERT_EQ(placed, dest_ + "/two.bin") << error;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadFile(placed), std::string(2 << 20, '2'));

  // A target that cannot be written keeps the original and leaves nothing.
  placed = MoveFileTo(root_ + "/one.bin", dest_ + "/missing", MoveMode::kCopy, nullptr, &error);
  // An empty path means failure, with the reason in error.
  EXPECT_TRUE(placed.empty());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::exists(root_ + "/one.bin"));

  // A cancelled copy leaves the original and no partial copy.
  std::atomic<bool> cancel{true};
  // cancel is already true before the call, so the copy must stop without leaving anything behind.
  placed = MoveFileTo(root_ + "/one.bin", dest_, MoveMode::kCopy, &cancel, &error);
  EXPECT_TRUE(placed.empty());
  EXPECT_TRUE(fs::exists(root_ + "/one.bin"));
  EXPECT_FALSE(fs::exists(dest_ + "/one.bin"));

  // A real second file system, where the machine has one in memory.
  struct stat here, shm;
  // Runs only when /dev/shm is a different and writable device, so kAuto has to cross file
  // systems; otherwise this part is skipped.
  if (stat("/dev/shm", &shm) == 0 && stat(dest_.c_str(), &here) == 0 && shm.st_dev != here.st_dev &&
      access("/dev/shm", W_OK) == 0) {
    std::string other = "/dev/shm/keelwork-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why other must be a writable buffer.
    ASSERT_NE(mkdtemp(other.data()), nullptr);
    placed = MoveFileTo(root_ + "/one.bin", other, MoveMode::kAuto, nullptr, &error);
    EXPECT_EQ(placed, other + "/one.bin") << error;
    EXPECT_EQ(ReadFile(placed), std::string(1 << 20, '1'));
    EXPECT_FALSE(fs::exists(root_ + "/one.bin"));
    fs::remove_all(other);
  }
}

// Covers the volume listing, the folder-size report with its picture, and the module that always
// refuses.
TEST(KeelworkTest, VolumesFolderSizesAndTheModuleThatIsNotNeeded) {
  Outcome r = Keelwork({"--module", "drive_manage"});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  // With no input, the drive module reports on / as its one item.
  EXPECT_EQ(r.lines.at(0), "ok\t/");
  EXPECT_NE(r.Note().find("/（"), std::string::npos) << r.Note();
  EXPECT_NE(r.Note().find(" / 共 "), std::string::npos) << r.Note();

  const std::string dir = MakeScratchDir("sizes");
  fs::create_directories(dir + "/big/inner");
  ASSERT_TRUE(WriteFile(dir + "/big/inner/x", std::string(4096, 'x')));
  ASSERT_TRUE(WriteFile(dir + "/small", std::string(10, 's')));
  r = Keelwork({"--module", "drive_manage", "--option", "sizes=yes", dir});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  const std::string note = r.Note();
  // Entries are listed largest first and joined by ；. big counts its nested 4096 bytes as 4.0 KB.
  EXPECT_NE(note.find(dir + "/big 4.0 KB；" + dir + "/small 10 B"), std::string::npos) << note;
  // And the picture of it.
  ASSERT_EQ(r.Outputs(0).size(), 1u);
  // The picture is named after the folder, with _占用.png appended.
  EXPECT_EQ(fs::path(r.Outputs(0)[0]).filename().string(), fs::path(dir).filename().string() + "_占用.png");
  // The file must begin with the eight-byte PNG signature.
  EXPECT_EQ(ReadFile(r.Outputs(0)[0]).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  r = Keelwork({"--module", "game_module_install"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("本机不需要安装游戏组件"), std::string::npos) << r.lines[0];
  // Even with an empty install folder the program offers this module, and its notice says it is
  // not needed.
  ToolProgram program = KeelworkProgramFor("");
  EXPECT_NE(FindModule(program, "game_module_install")->notice.find("不需要"), std::string::npos);
}

// Checks LayOut on a 200 by 100 area for three cases: sizes summing to 100, a single entry, and
// one large entry with several small ones.
TEST(TreemapTest, AreasFollowSizesAndFillTheSpace) {
  const std::vector<SizedEntry> cases[] = {
      {{"a", 50}, {"b", 30}, {"c", 20}},
      {{"one", 7}},
      {{"a", 900}, {"b", 50}, {"c", 25}, {"d", 15}, {"e", 10}},
  };
  for (const auto& entries : cases) {
    SCOPED_TRACE(entries.size());
    const std::vector<Box> boxes = LayOut(entries, 200, 100);
    ASSERT_EQ(boxes.size(), entries.size());
    double total = 0, area = 0;
    for (const SizedEntry& e : entries) total += static_cast<double>(e.size);
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      // Each box gets its share of the 20000 area; for example, size 50 out of a total of 100 must
      // cover 10000.
      EXPECT_NEAR(b.w * b.h, 200 * 100 * static_cast<double>(entries[i].size) / total, 1e-6);
      EXPECT_GE(b.x, 0);
      EXPECT_GE(b.y, 0);
      EXPECT_LE(b.x + b.w, 200 + 1e-9);
      EXPECT_LE(b.y + b.h, 100 + 1e-9);
      area += b.w * b.h;
      for (size_t j = 0; j < i; ++j) {  // no two overlap
        const Box& o = boxes[j];
        // dx and dy are the widths of the overlap. Boxes that only touch give zero, which is
        // allowed.
        const double dx = std::min(b.x + b.w, o.x + o.w) - std::max(b.x, o.x);
        const double dy = std::min(b.y + b.h, o.y + o.h) - std::max(b.y, o.y);
        EXPECT_FALSE(dx > 1e-9 && dy > 1e-9) << i << " and " << j;
      }
    }
    // Together the boxes must cover the whole area with no gap.
    EXPECT_NEAR(area, 200 * 100, 1e-6);
  }
}

}  // namespace
}  // namespace tovu::tools::system

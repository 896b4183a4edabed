/*
 * Tests for PendingOutput and its name helpers against a scratch folder. They check numbered
 * naming around an existing file, and that the final file mode follows the umask. They check that
 * an uncommitted output leaves nothing behind, and which errno values Create reports for unusable
 * folders. They also cover how stems and folders are split from input paths.
 */
#include "tools/frame/safe_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/hermetic.h"

namespace tovu::tools {
namespace {

namespace fs = std::filesystem;
using testing::MakeScratchDir;
using testing::ReadFile;
using testing::WriteFile;

// Creates, writes and commits one output named "report_压缩.pdf" in |folder|; the committed path, or
// empty on any failure.
std::string Place(const std::string& folder, const std::string& content) {
  int error = 0;
  auto out = PendingOutput::Create(folder, "report_压缩", ".pdf", &error);
  EXPECT_TRUE(out) << error;
  if (!out) return {};
  EXPECT_TRUE(WriteFile(out->temp_path(), content));
  return out->Commit(&error);
}

TEST(SafeOutputTest, NumbersNamesAndNeverReplaces) {
  std::string dir = MakeScratchDir("safe_output");
  // The plain name is taken in advance, so the first commit must move on to "(1)".
  ASSERT_TRUE(WriteFile(dir + "/report_压缩.pdf", "existing"));
  // "(1)" is taken by now, so this commit moves on to "(2)".
  EXPECT_EQ(Place(dir, "first"), dir + "/report_压缩(1).pdf");
  EXPECT_EQ(Place(dir, "second"), dir + "/report_压缩(2).pdf");
  EXPECT_EQ(ReadFile(dir + "/report_压缩.pdf"), "existing");
  EXPECT_EQ(ReadFile(dir + "/report_压缩(1).pdf"), "first");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST(SafeOutputTest, ResultsGetTheModeTheUsersUmaskGives) {
  std::string dir = MakeScratchDir("safe_output_mode");
  // umask returns the previous mask, which is put back at the end.
  const mode_t saved = umask(022);
  for (mode_t mask : {022, 077, 002}) {
    umask(mask);
    std::string placed = Place(dir, "x");
    struct stat st;
    ASSERT_EQ(stat(placed.c_str(), &st), 0);
    // The file is opened with 0666, so umask 022 gives 0644, 077 gives 0600 and 002 gives 0664.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
  umask(saved);
}

TEST(SafeOutputTest, UncommittedOutputLeavesNothing) {
  std::string dir = MakeScratchDir("safe_output_drop");
  int error = 0;
  {
    auto out = PendingOutput::Create(dir, "x", ".pdf", &error);
    ASSERT_TRUE(out);
    ASSERT_TRUE(WriteFile(out->temp_path(), "half"));
    // The temporary file lives in the output folder itself, which the commit's rename needs.
    EXPECT_EQ(FolderOf(out->temp_path()), dir);
  }
  // Leaving the scope destroys the uncommitted output, and with it the partly written temporary
  // file.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(SafeOutputTest, FolderThatCannotHoldFiles) {
  std::string dir = MakeScratchDir("safe_output_bad");
  ASSERT_TRUE(WriteFile(dir + "/plain", "x"));
  int error = 0;
  // Opening a name below a plain file fails with ENOTDIR, and Create gives up at once, since only
  // EEXIST is retried.
  EXPECT_FALSE(PendingOutput::Create(dir + "/plain", "x", ".pdf", &error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(PendingOutput::Create(dir + "/missing", "x", ".pdf", &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(SafeOutputTest, StemsFromInputNames) {
  EXPECT_EQ(OutputStem("/a b/report.pdf", "压缩"), "report_压缩");
  EXPECT_EQ(OutputStem("/a/archive.tar.pdf", "合并", "_2"), "archive.tar_合并_2");
  EXPECT_EQ(OutputStem("/a/.hidden", "拆分"), ".hidden_拆分");
  EXPECT_EQ(FolderOf("/a b/report.pdf"), "/a b");
  EXPECT_EQ(FolderOf("report.pdf"), ".");
}

}  // namespace
}  // namespace tovu::tools

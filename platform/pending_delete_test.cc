// The delete-at-restart list.
#include "platform/pending_delete.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {


TEST(PendingDeleteTest, ScheduledFilesGoAtTheNextProcessing) {
  std::string dir = testing::MakeScratchDir("pending");
  std::string in_use = dir + "/Velmora.exe.del";
  std::string other_case = dir + "/VELMORA.EXE.DEL";
  std::string busy_folder = dir + "/not empty";
  std::string gone = dir + "/already gone";
  ASSERT_TRUE(testing::WriteFile(in_use, "x"));
  ASSERT_TRUE(testing::WriteFile(other_case, "y"));
  ASSERT_EQ(mkdir(busy_folder.c_str(), 0700), 0);
  ASSERT_TRUE(testing::WriteFile(busy_folder + "/keep", "k"));

  for (const std::string& path : {in_use, other_case, busy_folder, gone}) {
    ASSERT_TRUE(ScheduleDeleteAtRestart(path)) << path;
  }
  ASSERT_TRUE(ScheduleDeleteAtRestart(in_use));  // twice is once
  EXPECT_FALSE(ScheduleDeleteAtRestart("relative/file"));
  EXPECT_EQ(PendingDeletes().size(), 4u);
  struct stat st {};
  EXPECT_EQ(stat(in_use.c_str(), &st), 0);  // nothing happens before processing

  EXPECT_EQ(ProcessPendingDeletes(), 2);
  EXPECT_NE(stat(in_use.c_str(), &st), 0);
  EXPECT_NE(stat(other_case.c_str(), &st), 0);
  // A folder that cannot go yet stays listed for the next time.
  EXPECT_EQ(PendingDeletes(), std::vector<std::string>{busy_folder});
  ASSERT_EQ(unlink((busy_folder + "/keep").c_str()), 0);
  EXPECT_EQ(ProcessPendingDeletes(), 1);
  EXPECT_TRUE(PendingDeletes().empty());
  // The list does not sit below the key the uninstaller removes alone.
  EXPECT_TRUE(RegEnumSubkeys(RegHive::kCurrentUser, "Software\\TOVUINFO").empty());
}

}  // namespace
}  // namespace tovu::platform

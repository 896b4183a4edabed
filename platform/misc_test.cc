// Processor identifier, OS label table and the delete-at-restart list.
#include <sys/stat.h>

#include <cctype>

#include <gtest/gtest.h>

#include "platform/cpuinfo.h"
#include "platform/os_version.h"
#include "platform/pending_delete.h"
#include "platform/registry.h"
#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

TEST(CpuInfoTest, IdentifierFormat) {
  CpuidRegisters leaf1{0x000906EA, 0x1, 0x2, 0xBFEBFBFF};
  EXPECT_EQ(FormatProcessorIdentifier(leaf1, {}), "BFEBFBFF000906EA0000000000000000");
  CpuidRegisters leaf3{0x5, 0x6, 0xABC, 0x12};
  EXPECT_EQ(FormatProcessorIdentifier(leaf1, leaf3), "BFEBFBFF000906EA0000001200000ABC");

  std::string id = ProcessorIdentifier();
  ASSERT_EQ(id.size(), 32u);
  for (char c : id) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << id;
  EXPECT_EQ(ProcessorIdentifier(), id);
}

TEST(OsVersionTest, LabelTable) {
  struct Case {
    uint32_t major, minor;
    std::optional<uint32_t> build;
    const char* label;
  } cases[] = {
      {5, 0, {}, "xp"},          {5, 1, {}, "xp"},         {5, 2, {}, "xp"},
      {5, 3, {}, "win7"},        {6, 0, {}, "xp"},         {6, 1, {}, "win7"},
      {6, 2, {}, "win10"},       {6, 2, 21999, "win10"},   {6, 2, 22000, "win11"},
      {6, 2, 0xF0005A2B, "win11"},  // flag bits above the low 16 are ignored
      {6, 2, 0xF0000F00, "win10"},
      {6, 3, {}, "win7"},        {10, 0, 22631, "win7"},   {4, 0, {}, "win7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " build " +
                 std::to_string(c.build.value_or(0)));
    EXPECT_EQ(OsLabelFor({c.major, c.minor, c.build}), c.label);
  }
  EXPECT_EQ(CurrentOsLabel(), "linux");
}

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

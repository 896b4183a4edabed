#include "common/file_list.h"

#include "gtest/gtest.h"

namespace tovu {
namespace {

TEST(FileListTest, PathsWithQuestionMarksAndPercentsRoundTrip) {
  const std::vector<std::string> paths = {
      "/home/u/x/q?/etc/passwd?.pdf", "/home/u/100%.pdf", "/home/u/%3F literally.pdf",
      "/home/u/plain name.docx", "/a/%", "/a/%2"};
  const std::string list = JoinFileList(paths);
  EXPECT_EQ(list.find("/etc/passwd?"), std::string::npos) << list;
  EXPECT_EQ(SplitFileList(list), paths);
}

TEST(FileListTest, ReadsListsOfOtherWriters) {
  struct Case {
    const char* name;
    const char* list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"no trailing separator", "/a.pdf?/b.pdf", {"/a.pdf", "/b.pdf"}},
      {"empty pieces dropped", "?" "?/a.pdf?" "?", {"/a.pdf"}},
      {"lower-case escape", "/x%3fy?", {"/x?y"}},
      {"other escapes kept", "/x%20y%2?", {"/x%20y%2"}},
      {"Windows path", "C:\\Users\\u\\a b.pdf?", {"C:\\Users\\u\\a b.pdf"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitFileList(c.list), c.paths);
  }
}

}  // namespace
}  // namespace tovu

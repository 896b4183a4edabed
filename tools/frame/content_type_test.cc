/*
 * Checks SniffInput against a real folder and small scratch files. It covers folder handling for
 * kFolder and kAnyFile, acceptance of arbitrary bytes as any file, and text DXF detection with a
 * leading 999 comment and CRLF line ends. Cases with empty content use the folder, and every other
 * case writes its own file.
 */
#include "tools/frame/content_type.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/hermetic.h"

namespace tovu::tools {
namespace {

using tovu::testing::MakeScratchDir;
using tovu::testing::WriteFile;

TEST(ContentTypeTest, FoldersAnyFileAndDxfDrawings) {
  const std::string dir = MakeScratchDir("sniff");
  const std::string folder = dir + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string content;  // empty: |folder|
    std::vector<InputKind> kinds;
    SniffResult expected;
  } cases[] = {
      {"folder taken as a folder", "", {InputKind::kFolder}, SniffResult::kAccepted},
      {"folder where files are asked", "", {InputKind::kAnyFile}, SniffResult::kUnreadable},
      {"anything as any file", "\x01\x02 whatever", {InputKind::kAnyFile}, SniffResult::kAccepted},
      {"a file is not a folder", "text", {InputKind::kFolder}, SniffResult::kWrongType},
      {"dxf", "  0\nSECTION\n  2\nHEADER\n", {InputKind::kDxf}, SniffResult::kAccepted},
      {"dxf with comment and CRLF", "999\r\nmade by hand\r\n0\r\nSECTION\r\n", {InputKind::kDxf},
       SniffResult::kAccepted},
      {"group pairs of something else", "0\nLINE\n", {InputKind::kDxf}, SniffResult::kWrongType},
      {"pdf is no dxf", "%PDF-1.7\n", {InputKind::kDxf}, SniffResult::kWrongType},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder;
    // Numbered names give each case its own file, so no case reads another case's content.
    if (!c.content.empty()) {
      path = dir + "/f" + std::to_string(n++);
      ASSERT_TRUE(WriteFile(path, c.content));
    }
    int error = 0;
    // |error| is not checked; only the classification is.
    EXPECT_EQ(SniffInput(path, c.kinds, &error), c.expected);
  }
}

}  // namespace
}  // namespace tovu::tools

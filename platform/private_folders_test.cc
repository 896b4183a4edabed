#include "platform/private_folders.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(PrivateFoldersTest, CacheFolderIsMadePrivateAndUniqueFoldersDiffer) {
  std::string error;
  std::optional<std::string> cache = CacheFolder(&error);
  ASSERT_TRUE(cache) << error;
  EXPECT_EQ(*cache, testing::SandboxRoot() + "/cache/TovuSoft");
  EXPECT_EQ(ModeOf(*cache), 0700u);

  // A folder of ours left open is closed again.
  ASSERT_EQ(chmod(cache->c_str(), 0777), 0);
  ASSERT_TRUE(CacheFolder(&error)) << error;
  EXPECT_EQ(ModeOf(*cache), 0700u);

  std::optional<std::string> a = MakeUniqueFolder(*cache + "/downloads", "pdf_tools-", &error);
  std::optional<std::string> b = MakeUniqueFolder(*cache + "/downloads", "pdf_tools-", &error);
  ASSERT_TRUE(a && b) << error;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->rfind(*cache + "/downloads/pdf_tools-", 0), 0u) << *a;
  EXPECT_EQ(ModeOf(*cache + "/downloads"), 0700u);
  EXPECT_EQ(ModeOf(*a), 0700u);
}

TEST(PrivateFoldersTest, LinksAndFilesAreRefusedNotFollowed) {
  const std::string root = testing::MakeScratchDir("private");
  const std::string elsewhere = testing::MakeScratchDir("elsewhere");
  ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* error_part;
  };
  ASSERT_EQ(symlink(elsewhere.c_str(), (root + "/link").c_str()), 0);
  ASSERT_TRUE(testing::WriteFile(root + "/file", "x"));
  const Case cases[] = {
      {"link to a folder", root + "/link", "symbolic link"},
      {"plain file", root + "/file", "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(MakePrivateFolder(c.path, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_FALSE(MakeUniqueFolder(c.path, "x-", &error));
  }
  EXPECT_EQ(ModeOf(elsewhere), 0755u);  // the link's target was left alone

  // The cache folder itself planted as a link.
  const std::string cache_home = testing::MakeScratchDir("cache_home");
  ASSERT_EQ(symlink(elsewhere.c_str(), (cache_home + "/TovuSoft").c_str()), 0);
  setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);
  std::string error;
  EXPECT_FALSE(CacheFolder(&error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  setenv("XDG_CACHE_HOME", (testing::SandboxRoot() + "/cache").c_str(), 1);
}

}  // namespace
}  // namespace tovu::platform

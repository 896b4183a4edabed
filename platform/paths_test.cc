#include "platform/paths.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(PathsTest, ProgramAndModuleFolders) {
  EXPECT_EQ(InstallFolder(), FolderOf(TOVU_REG_EXE));  // built side by side
  EXPECT_EQ(ModuleFolder(reinterpret_cast<const void*>(&InstallFolder)), InstallFolder());
  void* library = dlopen(TOVU_TEST_SERVER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(ModuleFolder(dlsym(library, "TestAnswer")), FolderOf(TOVU_TEST_SERVER));
}

TEST(PathsTest, FoldersFollowTheEnvironment) {
  const std::string root = testing::SandboxRoot();
  EXPECT_EQ(TempFolder(), root + "/tmp");
  EXPECT_EQ(ConfigFolder(), root + "/config/TovuSoft");
  EXPECT_EQ(ProgramsFolder(), root + "/data/applications");
  EXPECT_EQ(HomeFolder(), root + "/home");
  EXPECT_EQ(DesktopFolder(), root + "/home/Desktop");

  std::string dirs = root + "/config/user-dirs.dirs";
  EXPECT_EQ(PicturesFolder(), root + "/home/Pictures");
  ASSERT_TRUE(testing::WriteFile(dirs, "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
  EXPECT_EQ(DesktopFolder(), root + "/home/Schreibtisch");
  EXPECT_EQ(PicturesFolder(), root + "/home/Bilder");
  EXPECT_EQ(DownloadsFolder(), root + "/home/Downloads") << "no line of its own";
  ASSERT_TRUE(testing::WriteFile(dirs, "XDG_DESKTOP_DIR=\"/srv/desk top\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"));
  EXPECT_EQ(DesktopFolder(), "/srv/desk top");
  EXPECT_EQ(DownloadsFolder(), root + "/home/下载");
  setenv("XDG_DESKTOP_DIR", "/elsewhere", 1);
  EXPECT_EQ(DesktopFolder(), "/elsewhere");
  unsetenv("XDG_DESKTOP_DIR");
  unlink(dirs.c_str());
}

TEST(PathsTest, UserServiceManagerListensOnlyWithItsPrivateSocket) {
  const std::string root = testing::SandboxRoot();
  EXPECT_EQ(UserServiceUnitFolder(), root + "/config/systemd/user");
  const std::string runtime = getenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(UserServiceManagerListens()) << "the sandbox's runtime folder has no manager";
  ASSERT_EQ(MakeFolders(runtime + "/systemd", 0700), true);
  ASSERT_TRUE(testing::WriteFile(runtime + "/systemd/private", ""));
  EXPECT_TRUE(UserServiceManagerListens());
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_FALSE(UserServiceManagerListens()) << "no runtime folder: a bare session";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unlink((runtime + "/systemd/private").c_str());
  EXPECT_FALSE(UserServiceManagerListens());
}

TEST(PathsTest, RuntimeFolderIsPrivate) {
  std::string error;
  std::optional<std::string> folder = RuntimeFolder(&error);
  ASSERT_TRUE(folder) << error;
  EXPECT_EQ(*folder, testing::SandboxRoot() + "/run/TovuSoft");
  struct stat st {};
  ASSERT_EQ(stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(chmod(folder->c_str(), 0755), 0);
  EXPECT_EQ(RuntimeFolder(&error), std::nullopt);
  EXPECT_NE(error.find("other users"), std::string::npos);
  ASSERT_EQ(chmod(folder->c_str(), 0700), 0);
  EXPECT_TRUE(RuntimeFolder());
}

TEST(PathsTest, StoredPathsAndJoining) {
  EXPECT_EQ(StoredPathToNative("pdf_tools\\Paginex.exe"), "pdf_tools/Paginex.exe");
  EXPECT_EQ(StoredPathToNative("Velmora.exe"), "Velmora.exe");
  EXPECT_EQ(JoinPath("/opt/tovu/", "pdf_tools/Paginex.exe"), "/opt/tovu/pdf_tools/Paginex.exe");
  EXPECT_EQ(JoinPath("/opt/tovu", "/x"), "/opt/tovu/x");
  EXPECT_EQ(JoinPath("", "x"), "x");
}

}  // namespace
}  // namespace tovu::platform

#include "capture/capture_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/crypto.h"
#include "common/text.h"
#include "gtest/gtest.h"
#include "tests/support/hermetic.h"
#include "tests/support/unprivileged.h"

namespace tovu::capture {
namespace {

namespace fs = std::filesystem;

TEST(PictureNameTest, DecimalFieldsWithoutPadding) {
  EXPECT_EQ(PictureName(2024, 1, 5, 9, 3, 7), "TOVU_202415937.png");
  EXPECT_EQ(PictureName(2026, 12, 31, 23, 59, 58), "TOVU_20261231235958.png");
  const std::string now = PictureNameNow();
  EXPECT_EQ(now.rfind("TOVU_", 0), 0u);
  EXPECT_TRUE(IsSafePictureName(now));
}

TEST(PictureNameTest, SafeNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"TOVU_202415937.png", true}, {"a b.png", true},      {"", false},
      {"..", false},                {".", false},           {"../x.png", false},
      {"a/b.png", false},           {"a\\b.png", false},    {"x..png", false},
      {"a\nb.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafePictureName(c.name), c.safe) << c.name;
}

TEST(EngineArgumentTest, RoundTripAndForm) {
  const std::string key = "CaptEngineTovuX";
  const std::string arg = BuildEngineArgument(179, u"TOVU_202415937.png", key);
  // The published form: Base64 of XXTEA's byte form of "179;<name>".
  std::optional<std::string> bytes = Base64Decode(arg);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(XxteaDecryptBytes(*bytes, XxteaKeyFromText(key)), "179;TOVU_202415937.png");
  std::optional<EngineRequest> request = ParseEngineArgument(arg, key);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->mode, 179);
  EXPECT_EQ(request->name, "TOVU_202415937.png");
  // A name in GBK comes back as the same text.
  request = ParseEngineArgument(BuildEngineArgument(183, u"截图.png", key), key);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->name, "截图.png");
}

TEST(EngineArgumentTest, RefusesWhatItCannotUse) {
  const std::string key = "CaptEngineTovuX";
  auto encrypt = [&](const std::string& plain) {
    return Base64Encode(XxteaEncryptBytes(plain, XxteaKeyFromText(key)));
  };
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not base64", "@@@@"},
      {"other key", BuildEngineArgument(179, u"a.png", "OtherKeyOtherKe")},
      {"mode 177", encrypt("177;a.png")},
      {"mode 184", encrypt("184;a.png")},
      {"no separator", encrypt("179a.png")},
      {"no name", encrypt("179;")},
      {"parent folder", encrypt("179;../a.png")},
      {"path", encrypt("179;/etc/x.png")},
      {"sign", encrypt("-179;a.png")},
  };
  for (const Case& c : cases) EXPECT_FALSE(ParseEngineArgument(c.text, key)) << c.label;
  EXPECT_TRUE(BuildEngineArgument(179, u"\U0001F600.png", key).empty()) << "not in GBK";
}

TEST(EngineFolderTest, HostFolderOnlyForTheHubItself) {
  EXPECT_EQ(ChooseEngineFolder("/opt/tovu", 7, 7), "/opt/tovu");
  EXPECT_EQ(ChooseEngineFolder("/opt/tovu/pic_tools", 7, 9), "/opt/tovu");
  EXPECT_EQ(ChooseEngineFolder("/opt/tovu/pic_tools", 0, 9), "/opt/tovu");
  EXPECT_EQ(ParentFolder("/opt/tovu/"), "/opt");
  EXPECT_EQ(ParentFolder("/opt"), "/");
}

TEST(PictureFolderTest, CleansFilesAndLinksOnly) {
  const std::string folder = testing::MakeScratchDir("pics") + "/TOVUSCR";
  const std::string outside = testing::MakeScratchDir("outside");
  ASSERT_TRUE(PreparePictureFolder(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(testing::WriteFile(folder + "/a.png", "x"));
  ASSERT_TRUE(testing::WriteFile(folder + "/sub/keep.png", "x") ||
              (fs::create_directory(folder + "/sub") &&
               testing::WriteFile(folder + "/sub/keep.png", "x")));
  ASSERT_TRUE(testing::WriteFile(outside + "/target.png", "x"));
  fs::create_symlink(outside + "/target.png", folder + "/link.png");
  fs::create_directory_symlink(outside, folder + "/dirlink");
  EXPECT_EQ(CleanPictureFolder(folder), 3);
  EXPECT_FALSE(fs::exists(folder + "/a.png"));
  EXPECT_FALSE(fs::is_symlink(folder + "/link.png"));
  EXPECT_FALSE(fs::is_symlink(folder + "/dirlink"));
  EXPECT_TRUE(fs::exists(folder + "/sub/keep.png"));
  EXPECT_TRUE(fs::exists(outside + "/target.png")) << "a link is never followed";
}

TEST(PictureFolderTest, RefusesALinkOrAFolderOthersMayWrite) {
  const std::string base = testing::MakeScratchDir("refuse");
  const std::string outside = testing::MakeScratchDir("victim");
  ASSERT_TRUE(testing::WriteFile(outside + "/keep.png", "x"));
  fs::create_directory_symlink(outside, base + "/TOVUSCR");
  EXPECT_FALSE(PreparePictureFolder(base + "/TOVUSCR"));
  EXPECT_EQ(CleanPictureFolder(base + "/TOVUSCR"), -1);
  EXPECT_TRUE(fs::exists(outside + "/keep.png"));

  const std::string open = base + "/open";
  fs::create_directory(open);
  chmod(open.c_str(), 0777);
  EXPECT_FALSE(PreparePictureFolder(open));
}

// A "TOVUSCR" another user made in the shared temporary folder blocks no
// one: the picture folder is in the user's own runtime folder.
TEST(PictureFolderTest, AnotherUsersFolderInTheTemporaryFolderBlocksNothing) {
  const std::string shared = testing::MakeScratchDir("shared-tmp");
  chmod(testing::SandboxRoot().c_str(), 0711);
  chmod(shared.c_str(), 01777);
  ASSERT_EQ(testing::RunAsUnprivileged([&] {
    return mkdir((shared + "/" + kPictureFolderName).c_str(), 0755) == 0 ? 0 : 1;
  }), 0);
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string tmp = std::getenv("TMPDIR");
  setenv("TMPDIR", shared.c_str(), 1);
  struct Case { const char* name; bool with_runtime; } cases[] = {{"runtime folder", true},
                                                                  {"no runtime folder", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.with_runtime) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    const std::string folder = PictureFolder();
    EXPECT_NE(folder, shared + "/" + kPictureFolderName);
    if (c.with_runtime) EXPECT_EQ(folder.rfind(runtime + "/", 0), 0u) << folder;
    std::string error;
    EXPECT_TRUE(PreparePictureFolder(folder, &error)) << folder << ": " << error;
  }
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("TMPDIR", tmp.c_str(), 1);
}

}  // namespace
}  // namespace tovu::capture

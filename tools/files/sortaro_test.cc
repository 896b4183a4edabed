// The file program's modules driven headless, as scripts use them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/files/file_modules.h"
#include "tools/frame/engine.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"

namespace tovu::tools::files {
namespace {

namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;

using Outcome = HeadlessOutcome;

Outcome Sortaro(std::vector<std::string> args) {
  return RunHeadlessCaptured(SortaroProgram(), args);
}

// The generator is seeded, so the same seed always gives the same bytes and a failing run repeats
// exactly; each char keeps only the low byte of the generator's output.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Relative path -> content ("<dir>" for folders) of everything below |root|.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Comparing two such maps checks names, folder-versus-file and content, the empty folder and
    // the empty file included; modes and links are not part of it.
    tree[rel] = it->is_directory() ? "<dir>" : ReadFile(it->path().string());
  }
  return tree;
}

// Sorted so a comparison does not depend on directory order; an empty result is how the tests show
// that no partial or hidden output was left.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SortaroEncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir("sortaro");
    src_ = dir_ + "/photos";
    out_ = dir_ + "/out";
    // The tree holds a nested folder, an empty folder, an empty file, a name with a space and
    // non-ASCII characters, and a non-default mode, so each of these must survive a round trip.
    fs::create_directories(src_ + "/2024/summer");
    fs::create_directories(src_ + "/empty");
    fs::create_directories(out_);
    // Larger than one chunk, so the stream has several.
    ASSERT_TRUE(WriteFile(src_ + "/2024/summer/big.bin", RandomBytes(700 * 1024, 1)));
    ASSERT_TRUE(WriteFile(src_ + "/2024/note 笔记.txt", "hello"));
    ASSERT_TRUE(WriteFile(src_ + "/zero", ""));
    chmod((src_ + "/2024/note 笔记.txt").c_str(), 0640);
    extra_ = dir_ + "/list.txt";
    ASSERT_TRUE(WriteFile(extra_, "a single file beside the folder"));
  }

  // The folder sealed with "pw"; the sealed file's path.
  std::string Seal(std::vector<std::string> inputs = {}) {
    // No inputs means the whole photos folder; the sealed file lands in dir_ because of --out.
    if (inputs.empty()) inputs = {src_};
    std::vector<std::string> args = {"--module", "file_encryption", "--option", "password=pw",
                                     "--out", dir_};
    args.insert(args.end(), inputs.begin(), inputs.end());
    Outcome r = Sortaro(args);
    // lines[0] is read only when present, so a run that prints nothing still reports its exit
    // code.
    EXPECT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
    // at() throws when nothing was produced, which fails the test instead of reading past the
    // vector.
    return r.Outputs(0).at(0);
  }

  Outcome Open(const std::string& sealed, const std::string& password = "pw") {
    return Sortaro({"--module", "file_decryption", "--option", "password=" + password, "--out", out_,
                    sealed});
  }

  std::string dir_, src_, out_, extra_;
};

TEST_F(SortaroEncryptionTest, FolderAndFileRoundTripUnderTheirNames) {
  // The trailing slash must not change the base name: the sealed file is still named after photos,
  // the first input.
  std::string sealed = Seal({src_ + "/", extra_});
  EXPECT_EQ(sealed, dir_ + "/photos_加密.tvseal");
  // Names travel inside the encrypted part only.
  const std::string bytes = ReadFile(sealed);
  // Neither a folder name nor file content may appear in the sealed bytes; both travel only inside
  // the encrypted records.
  EXPECT_EQ(bytes.find("summer"), std::string::npos);
  EXPECT_EQ(bytes.find("hello"), std::string::npos);

  Outcome r = Open(sealed);
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  // Two entries: they come back inside one folder named after the file.
  std::string back = r.Outputs(0).at(0);
  // Two top-level entries are restored inside one folder named after the sealed file, so they
  // cannot clash with what out_ already holds.
  EXPECT_EQ(back, out_ + "/photos_加密_解密");
  EXPECT_EQ(Tree(back + "/photos"), Tree(src_));
  EXPECT_EQ(ReadFile(back + "/list.txt"), ReadFile(extra_));
  // Masking with perms::all drops the type bits; the 0640 set in SetUp is owner read and write
  // plus group read, so the stored mode must be reapplied.
  EXPECT_EQ(fs::status(back + "/photos/2024/note 笔记.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // One folder comes back under its own name, never over an existing one.
  sealed = Seal();
  // An existing photos folder forces the next free name, photos(1); is_empty then shows the
  // existing folder was not written into.
  fs::create_directories(out_ + "/photos");
  r = Open(sealed);
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_EQ(r.Outputs(0).at(0), out_ + "/photos(1)");
  EXPECT_EQ(Tree(out_ + "/photos(1)"), Tree(src_));
  EXPECT_TRUE(fs::is_empty(out_ + "/photos"));

  // One file likewise: "(1)" before the extension.
  sealed = Seal({extra_});
  // An existing list.txt pushes the restored file to list(1).txt, keeping the extension, while the
  // existing file still says mine.
  ASSERT_TRUE(WriteFile(out_ + "/list.txt", "mine"));
  r = Open(sealed);
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_EQ(r.Outputs(0).at(0), out_ + "/list(1).txt");
  EXPECT_EQ(ReadFile(out_ + "/list(1).txt"), ReadFile(extra_));
  EXPECT_EQ(ReadFile(out_ + "/list.txt"), "mine");
}

TEST_F(SortaroEncryptionTest, WrongPasswordChangedByteAndCutFileLeaveNothing) {
  const std::string sealed = Seal();
  const std::string good = ReadFile(sealed);
  ASSERT_GT(good.size(), 700u * 1024);
  // 85 is 8 magic bytes, 1 version, two u64 costs (16), salt 16, key check 16, stream header 24
  // and chunk size 4; so offset 30 lies in the salt (bytes 25 to 40) and gives another key, while
  // 83 lies in the chunk size (81 to 84), which is the first chunk's additional data.
  const size_t header = 85;
  struct Case {
    const char* name;
    std::string bytes;
    std::string password;
    const char* says;
  };
  // Each case copies the good bytes and toggles the lowest bit of one byte.
  auto flip = [&](size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  // Each sealed chunk is 262144 plain bytes plus 17 bytes of overhead, so chunk 1 ends at byte
  // 262246 and chunk 2 at 524407; half of the file, a little over 358000, falls in chunk 2. Two
  // whole chunks without the final tag read as a clean truncation, while a cut inside a chunk or
  // one extra byte breaks verification.
  const Case cases[] = {
      {"wrong password", good, "Pw", "密码不对"},
      {"changed salt", flip(30), "pw", "密码不对"},
      {"changed chunk size in the header", flip(header - 2), "pw", "校验失败"},
      {"changed first chunk", flip(header + 10), "pw", "校验失败"},
      {"changed middle chunk", flip(good.size() / 2), "pw", "第 2 块校验失败"},
      {"changed last byte", flip(good.size() - 1), "pw", "校验失败"},
      {"cut at a chunk boundary", good.substr(0, header + 2 * (256 * 1024 + 17)), "pw", "被截断"},
      {"cut inside a chunk", good.substr(0, good.size() - 100), "pw", "校验失败"},
      {"cut inside the header", good.substr(0, 40), "pw", "被截断"},
      {"extra bytes after the end", good + "x", "pw", "校验失败"},
  };
  // Every case overwrites the same case.tvseal, and out_ must be empty after each, so one case's
  // leftovers cannot mask another's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir_ + "/case.tvseal";
    ASSERT_TRUE(WriteFile(file, c.bytes));
    Outcome r = Open(file, c.password);
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    // rfind at position 0 is a prefix test: the single line must start with failed and a tab.
    EXPECT_EQ(r.lines[0].rfind("failed\t", 0), 0u) << r.lines[0];
    EXPECT_NE(r.lines[0].find(c.says), std::string::npos) << r.lines[0];
    // The streamed front() is evaluated only when the expectation fails, that is when the list is
    // not empty, so it names the first stray entry.
    EXPECT_TRUE(Entries(out_).empty()) << Entries(out_).front();  // no partial or hidden output
  }

  // Something else entirely is told by its content.
  Outcome r = Open(extra_);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("不是本工具加密的文件"), std::string::npos) << r.lines[0];
  EXPECT_TRUE(Entries(out_).empty());
}

TEST_F(SortaroEncryptionTest, CancelWhileOpeningLeavesNothing) {
  const std::string sealed = Seal();
  const ToolProgram program = SortaroProgram();
  // Running the module directly through RunItem gives the test the cancel flag and the progress
  // callback that the headless runner keeps to itself.
  const ModuleSpec* module = FindModule(program, "file_decryption");
  Options options;
  std::string error;
  ASSERT_TRUE(ValidateOptions(*module, {{"password", "pw"}}, &options, &error)) << error;
  std::atomic<bool> cancel{false};
  double seen = 0;
  // Cancelled once the first chunk is written, before the last one.
  ItemResult r = RunItem(*module, {sealed}, options, out_, &cancel, [&](double f) {
    seen = f;
    // The flag is set only strictly between 0 and 1, after work has begun and before it ends, so
    // removal of partial entries is what gets checked.
    if (f > 0 && f < 1) cancel = true;
  });
  EXPECT_EQ(r.error, ErrorKind::kCancelled) << r.message;
  // A fraction above zero shows the cancel interrupted real work rather than coming before it.
  EXPECT_GT(seen, 0);
  EXPECT_TRUE(Entries(out_).empty());
}

TEST_F(SortaroEncryptionTest, PasswordsAreCheckedBeforeAnythingIsWritten) {
  const size_t before = Entries(dir_).size();
  // Neither run passes --out; the unchanged count of entries in dir_ shows options are checked
  // before any output is made.
  Outcome r = Sortaro({"--module", "file_encryption", src_});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("请填写密码"), std::string::npos);
  r = Sortaro({"--module", "file_encryption", "--option", "password=a", "--option",
               "password_again=b", src_});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("不一致"), std::string::npos);
  EXPECT_EQ(Entries(dir_).size(), before);
}

TEST_F(SortaroEncryptionTest, LinksAreLeftOutNeverFollowed) {
  std::string outside = MakeScratchDir("outside");
  ASSERT_TRUE(WriteFile(outside + "/secret.txt", "outside the folder"));
  // A link to a folder outside src_: following it would pull secret.txt into the sealed file.
  fs::create_directory_symlink(outside, src_ + "/link");
  Outcome r = Sortaro({"--module", "file_encryption", "--option", "password=pw", "--option",
                       "remove_original=yes", src_});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  // The second line tells that the originals are kept because something was left out; removal
  // happens only when everything was sealed.
  EXPECT_NE(r.lines.at(1).find("保留原文件"), std::string::npos) << r.lines[1];
  EXPECT_TRUE(fs::exists(src_));  // something was left out: the originals stay
  r = Open(r.Outputs(0).at(0));
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  std::error_code ec;
  // symlink_status reports a link itself, even a dangling one, without following it, and the error
  // code keeps it from throwing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out_ + "/photos/link", ec)));
  EXPECT_TRUE(fs::exists(outside + "/secret.txt"));
}

TEST_F(SortaroEncryptionTest, OriginalsGoOnlyAfterTheCheckPass) {
  // Captured first, because remove_original deletes src_ once the run succeeds.
  const auto original = Tree(src_);
  Outcome r = Sortaro({"--module", "file_encryption", "--option", "password=pw", "--option",
                       "remove_original=yes", "--out", dir_, src_});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_FALSE(fs::exists(src_));
  r = Open(r.Outputs(0).at(0));
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  // The reopened tree matches the captured one, so the originals went only after all of their
  // content was sealed.
  EXPECT_EQ(Tree(out_ + "/photos"), original);
}

}  // namespace
}  // namespace tovu::tools::files

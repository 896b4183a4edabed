// The editing modules driven headless, as scripts use them; results read
// back through poppler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/frame/headless.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/testing/pdf_fixtures.h"

namespace tovu::tools::pdf {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tovu::testing::MakeScratchDir;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;

struct Outcome {
  int code = -1;
  std::vector<std::string> lines;
  std::string err;
  // Output paths of line |i| (an "ok" line).
  std::vector<std::string> Outputs(size_t i) const {
    std::vector<std::string> fields;
    std::stringstream ss(lines.at(i));
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    return std::vector<std::string>(fields.begin() + 2, fields.end());
  }
};

Outcome Quillary(std::vector<std::string> args) {
  std::ostringstream out, err;
  Outcome r;
  r.code = RunHeadless(QuillaryProgram(), args, out, err);
  r.lines = SplitLines(out.str());
  r.err = err.str();
  return r;
}

class QuillaryTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeScratchDir("quillary"); }
  std::string Text(const std::string& name, int pages, const std::string& prefix = "Page") {
    std::string path = dir_ + "/" + name;
    MakeTextPdf(path, pages, prefix);
    return path;
  }
  std::string dir_;
};

TEST_F(QuillaryTest, MergeKeepsCommandLineOrder) {
  std::string a = Text("a.pdf", 2, "A"), b = Text("b b.pdf", 1, "B");
  Outcome r = Quillary({"--module", "pdfmerge", b, a});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 1u);
  std::string out = r.Outputs(0).at(0);
  EXPECT_EQ(out, dir_ + "/b b_合并.pdf");
  ASSERT_EQ(PopplerPages(out), 3);
  EXPECT_EQ(PopplerText(out, 0), "B1");
  EXPECT_EQ(PopplerText(out, 1), "A1");
  EXPECT_EQ(PopplerText(out, 2), "A2");
}

TEST_F(QuillaryTest, SplitByCountAndByRanges) {
  std::string in = Text("five.pdf", 5);
  Outcome r = Quillary({"--module", "pdfsplit", "--option", "every=2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  auto parts = r.Outputs(0);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], dir_ + "/five_拆分_1.pdf");
  EXPECT_EQ(PopplerPages(parts[0]), 2);
  EXPECT_EQ(PopplerPages(parts[2]), 1);
  EXPECT_EQ(PopplerText(parts[2], 0), "Page5");

  r = Quillary({"--module", "pdfsplit", "--option", "ranges=4-,2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  parts = r.Outputs(0);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(PopplerPages(parts[0]), 2);
  EXPECT_EQ(PopplerText(parts[0], 0), "Page4");
  EXPECT_EQ(PopplerText(parts[1], 0), "Page2");

  // A range past the end fails that file and writes nothing.
  size_t before = static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  r = Quillary({"--module", "pdfsplit", "--option", "ranges=1,6", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("共 5 页"), std::string::npos) << r.lines[0];
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})), before);
}

TEST_F(QuillaryTest, ExtractDeleteAndRotatePages) {
  std::string in = Text("four.pdf", 4);
  Outcome r = Quillary({"--module", "pdfextract", "--option", "ranges=4,2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out = r.Outputs(0).at(0);
  ASSERT_EQ(PopplerPages(out), 2);
  EXPECT_EQ(PopplerText(out, 0), "Page4");
  EXPECT_EQ(PopplerText(out, 1), "Page2");

  r = Quillary({"--module", "pdfdelete", "--option", "ranges=1-2,4", in});
  ASSERT_EQ(r.code, 0) << r.err;
  out = r.Outputs(0).at(0);
  ASSERT_EQ(PopplerPages(out), 1);
  EXPECT_EQ(PopplerText(out, 0), "Page3");
  EXPECT_EQ(Quillary({"--module", "pdfdelete", "--option", "ranges=1-", in}).code, 1);
  EXPECT_EQ(Quillary({"--module", "pdfdelete", in}).code, 1);  // no ranges: nothing guessed

  r = Quillary({"--module", "pdfrotate", "--option", "angle=90", "--option", "ranges=2-3", in});
  ASSERT_EQ(r.code, 0) << r.err;
  out = r.Outputs(0).at(0);
  EXPECT_FALSE(PopplerLandscape(out, 0));
  EXPECT_TRUE(PopplerLandscape(out, 1));
  EXPECT_TRUE(PopplerLandscape(out, 2));
  EXPECT_FALSE(PopplerLandscape(out, 3));
  r = Quillary({"--module", "pdfrotate", "--option", "angle=180", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(PopplerLandscape(r.Outputs(0).at(0), 1));  // 90 + 180
  EXPECT_EQ(Quillary({"--module", "pdfrotate", "--option", "angle=45", in}).code, 2);
}

TEST_F(QuillaryTest, PasswordsSetAndRemoved) {
  std::string in = Text("plain.pdf", 2);
  Outcome r = Quillary({"--module", "pdfencode", "--option", "password=s3cret", "--option",
                    "allow_print=no", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string locked = r.Outputs(0).at(0);
  EXPECT_EQ(locked, dir_ + "/plain_加密.pdf");
  EXPECT_TRUE(PopplerNeedsPassword(locked));
  EXPECT_EQ(PopplerPages(locked, "s3cret"), 2);

  r = Quillary({"--module", "pdfencode", "--option", "remove_password=wrong", locked});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("密码不对"), std::string::npos) << r.lines[0];

  r = Quillary({"--module", "pdfencode", "--option", "remove_password=s3cret", locked});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string open = r.Outputs(0).at(0);
  EXPECT_FALSE(PopplerNeedsPassword(open));
  EXPECT_EQ(PopplerText(open, 1), "Page2");
  // Nothing asked: an error for the file, not a silent copy.
  EXPECT_EQ(Quillary({"--module", "pdfencode", in}).code, 1);
}

TEST_F(QuillaryTest, CompressShrinksPicturesAndKeepsInputsThatDoNotShrink) {
  std::string in = dir_ + "/picture.pdf";
  MakePicturePdf(in);
  Outcome r = Quillary({"--module", "pdfcompress", "--option", "quality=50", in});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 2u);
  std::string out = r.Outputs(0).at(0);
  EXPECT_LT(fs::file_size(out), fs::file_size(in) / 2);
  EXPECT_EQ(PopplerPages(out), 1);
  EXPECT_EQ(r.lines[1].rfind("note\t" + in + "\t", 0), 0u);

  // The same settings again cannot do better: no output, a note instead.
  r = Quillary({"--module", "pdfcompress", "--option", "quality=50", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.Outputs(0).empty());
  EXPECT_NE(r.lines.at(1).find("保留原文件"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/picture_压缩_压缩.pdf"));
}

TEST_F(QuillaryTest, DamagedWrongTypeAndLockedInputs) {
  std::string good = Text("good.pdf", 3);
  std::string damaged = dir_ + "/damaged.pdf";
  ASSERT_TRUE(WriteFile(damaged, "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\ngarbage"));
  std::string png = dir_ + "/picture.pdf";
  ASSERT_TRUE(WriteFile(png, std::string("\x89PNG\r\n\x1a\n", 8) + "rest"));
  std::string locked = dir_ + "/locked.pdf";
  EncryptPdf(good, locked, "open", "owner");

  Outcome r = Quillary({"--module", "pdfrotate", damaged, png, locked, good});
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_NE(r.lines[0].find("已损坏"), std::string::npos) << r.lines[0];
  EXPECT_NE(r.lines[1].find("不是PDF文件"), std::string::npos) << r.lines[1];
  EXPECT_NE(r.lines[2].find("有打开密码"), std::string::npos) << r.lines[2];
  EXPECT_EQ(r.lines[3].rfind("ok\t", 0), 0u) << r.lines[3];

  r = Quillary({"--module", "pdfrotate", "--password", "nope", locked});
  EXPECT_NE(r.lines.at(0).find("密码不对"), std::string::npos);
  r = Quillary({"--module", "pdfrotate", "--password", "open", locked});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_EQ(PopplerPages(r.Outputs(0).at(0), "open"), 3);
}

}  // namespace
}  // namespace tovu::tools::pdf

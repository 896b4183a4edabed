// The editing modules driven headless, as scripts use them; results read
// back through poppler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/testing/pdf_fixtures.h"

namespace tovu::tools::pdf {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tovu::testing::MakeScratchDir;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;

using Outcome = HeadlessOutcome;

// Runs the program in this process with command-line style arguments and captures the exit code,
// the result lines and stderr.
Outcome Quillary(std::vector<std::string> args) {
  return RunHeadlessCaptured(QuillaryProgram(), args);
}

// SetUp gives each test a fresh scratch folder, and outputs land beside their inputs, so name
// checks are built from dir_.
class QuillaryTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeScratchDir("quillary"); }
  // Going by the assertions, page n of the PDF reads prefix + n, for example "A2".
  std::string Text(const std::string& name, int pages, const std::string& prefix = "Page") {
    std::string path = dir_ + "/" + name;
    MakeTextPdf(path, pages, prefix);
    return path;
  }
  std::string dir_;
};

TEST_F(QuillaryTest, MergeKeepsCommandLineOrder) {
  std::string a = Text("a.pdf", 2, "A"), b = Text("b b.pdf", 1, "B");
  // The inputs are given b then a, so the merge takes its pages in that order (B1, A1, A2) and its
  // name from the first input, space included.
  Outcome r = Quillary({"--module", "pdfmerge", b, a});
  ASSERT_EQ(r.code, 0) << r.err;
  // A merge gives one result line for all of its inputs.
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
  // every=2 on five pages gives parts of 2, 2 and 1 pages, numbered from 1.
  Outcome r = Quillary({"--module", "pdfsplit", "--option", "every=2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  auto parts = r.Outputs(0);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], dir_ + "/five_拆分_1.pdf");
  EXPECT_EQ(PopplerPages(parts[0]), 2);
  EXPECT_EQ(PopplerPages(parts[2]), 1);
  EXPECT_EQ(PopplerText(parts[2], 0), "Page5");

  // Each comma item becomes its own part in the order given: "4-" runs to the last page (pages 4
  // and 5), then page 2.
  r = Quillary({"--module", "pdfsplit", "--option", "ranges=4-,2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  parts = r.Outputs(0);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(PopplerPages(parts[0]), 2);
  EXPECT_EQ(PopplerText(parts[0], 0), "Page4");
  EXPECT_EQ(PopplerText(parts[1], 0), "Page2");

  // A range past the end fails that file and writes nothing.
  size_t before = static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  // Page 6 is past the five pages, so the file fails with exit code 1 and the message gives the
  // page count.
  r = Quillary({"--module", "pdfsplit", "--option", "ranges=1,6", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("共 5 页"), std::string::npos) << r.lines[0];
  EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})), before);
}

TEST_F(QuillaryTest, ExtractDeleteAndRotatePages) {
  std::string in = Text("four.pdf", 4);
  // Extraction keeps the order of the ranges, 4 then 2, rather than page order.
  Outcome r = Quillary({"--module", "pdfextract", "--option", "ranges=4,2", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out = r.Outputs(0).at(0);
  ASSERT_EQ(PopplerPages(out), 2);
  EXPECT_EQ(PopplerText(out, 0), "Page4");
  EXPECT_EQ(PopplerText(out, 1), "Page2");

  // Deleting 1-2 and 4 from four pages leaves only Page3.
  r = Quillary({"--module", "pdfdelete", "--option", "ranges=1-2,4", in});
  ASSERT_EQ(r.code, 0) << r.err;
  out = r.Outputs(0).at(0);
  ASSERT_EQ(PopplerPages(out), 1);
  EXPECT_EQ(PopplerText(out, 0), "Page3");
  // Deleting every page fails the file, as does giving no ranges at all.
  EXPECT_EQ(Quillary({"--module", "pdfdelete", "--option", "ranges=1-", in}).code, 1);
  EXPECT_EQ(Quillary({"--module", "pdfdelete", in}).code, 1);  // no ranges: nothing guessed

  // Only pages 2 and 3 turn; the portrait test pages become landscape.
  r = Quillary({"--module", "pdfrotate", "--option", "angle=90", "--option", "ranges=2-3", in});
  ASSERT_EQ(r.code, 0) << r.err;
  out = r.Outputs(0).at(0);
  EXPECT_FALSE(PopplerLandscape(out, 0));
  EXPECT_TRUE(PopplerLandscape(out, 1));
  EXPECT_TRUE(PopplerLandscape(out, 2));
  EXPECT_FALSE(PopplerLandscape(out, 3));
  // The turn adds to the one already there: page 2 goes from 90 to 270 and stays landscape.
  r = Quillary({"--module", "pdfrotate", "--option", "angle=180", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(PopplerLandscape(r.Outputs(0).at(0), 1));  // 90 + 180
  // A bad option value exits with 2, like the unknown colour further down, not the 1 of a failed
  // file.
  EXPECT_EQ(Quillary({"--module", "pdfrotate", "--option", "angle=45", in}).code, 2);
}

TEST_F(QuillaryTest, PasswordsSetAndRemoved) {
  std::string in = Text("plain.pdf", 2);
  // The encrypted copy needs the password to open and still opens with it.
  Outcome r = Quillary({"--module", "pdfencode", "--option", "password=s3cret", "--option",
                    "allow_print=no", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string locked = r.Outputs(0).at(0);
  EXPECT_EQ(locked, dir_ + "/plain_加密.pdf");
  EXPECT_TRUE(PopplerNeedsPassword(locked));
  EXPECT_EQ(PopplerPages(locked, "s3cret"), 2);

  // Giving the wrong password to remove the lock fails the file with the wrong-password message.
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
  // The first line is the ok line, and the second is a note that starts with "note", a tab, the
  // input path and a tab.
  ASSERT_EQ(r.lines.size(), 2u);
  std::string out = r.Outputs(0).at(0);
  // At quality 50 the picture PDF comes out below half its size.
  EXPECT_LT(fs::file_size(out), fs::file_size(in) / 2);
  EXPECT_EQ(PopplerPages(out), 1);
  EXPECT_EQ(r.lines[1].rfind("note\t" + in + "\t", 0), 0u);

  // The same settings again cannot do better: no output, a note instead.
  r = Quillary({"--module", "pdfcompress", "--option", "quality=50", out});
  // A second pass that cannot shrink the file writes nothing and leaves no file with the suffix
  // doubled.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.Outputs(0).empty());
  EXPECT_NE(r.lines.at(1).find("保留原文件"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ + "/picture_压缩_压缩.pdf"));
}

TEST_F(QuillaryTest, CompressScalesPicturesDownToTheResolutionTheyShowAt) {
  // 800x600 pixels shown 200x150 points wide: 288 DPI on the page.
  std::string in = dir_ + "/small_page.pdf";
  MakePicturePdf(in, 0.25);
  // A stored size of 800x600 shown at 288 DPI: dpi=144 halves each side to 400x300, 300 is above
  // 288 so the size stays, and 0 sets no limit.
  struct Case {
    const char* dpi;
    std::pair<int, int> stored;
  } cases[] = {
      {"144", {400, 300}},  // half the pixels in each direction
      {"300", {800, 600}},  // already below: kept, only re-encoded
      {"0", {800, 600}},    // no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    Outcome r = Quillary({"--module", "pdfcompress", "--option", std::string("dpi=") + c.dpi, in});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out = r.Outputs(0).at(0);
    // There must be exactly one stored image, with the expected pixel size.
    EXPECT_EQ(StoredImageSizes(out), (std::vector<std::pair<int, int>>{c.stored}));
    // Still the same picture: the middle keeps its colour within JPEG's loss.
    Pixels before = PopplerRender(in, 0), after = PopplerRender(out, 0);
    // The shifts 16, 8 and 0 pick R, G and B out of 0xRRGGBB at (100, 75), and each may move by up
    // to 40.
    for (int shift : {16, 8, 0}) {
      int a = (before.at(100, 75) >> shift) & 0xff, b = (after.at(100, 75) >> shift) & 0xff;
      EXPECT_NEAR(a, b, 40) << shift;
    }
    // Each case then starts with the same folder contents.
    fs::remove(out);
  }
}

TEST_F(QuillaryTest, DamagedWrongTypeAndLockedInputs) {
  std::string good = Text("good.pdf", 3);
  std::string damaged = dir_ + "/damaged.pdf";
  // The catalog points to a Pages object that is never defined, and garbage follows it.
  ASSERT_TRUE(WriteFile(damaged, "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\ngarbage"));
  std::string png = dir_ + "/picture.pdf";
  // A PNG-headed file under a .pdf name must get the not-a-PDF message, not the damaged one.
  ASSERT_TRUE(WriteFile(png, std::string("\x89PNG\r\n\x1a\n", 8) + "rest"));
  std::string locked = dir_ + "/locked.pdf";
  // The copy opens with "open"; "owner" is its owner password.
  EncryptPdf(good, locked, "open", "owner");

  // Each input gets one line in argument order, and the one good file does not stop the others'
  // failures from making the exit code 1.
  Outcome r = Quillary({"--module", "pdfrotate", damaged, png, locked, good});
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_NE(r.lines[0].find("已损坏"), std::string::npos) << r.lines[0];
  EXPECT_NE(r.lines[1].find("不是PDF文件"), std::string::npos) << r.lines[1];
  EXPECT_NE(r.lines[2].find("有打开密码"), std::string::npos) << r.lines[2];
  EXPECT_EQ(r.lines[3].rfind("ok\t", 0), 0u) << r.lines[3];

  // --password applies to the whole job; the right one opens the file, and PopplerPages with
  // "open" shows the output still needs it.
  r = Quillary({"--module", "pdfrotate", "--password", "nope", locked});
  EXPECT_NE(r.lines.at(0).find("密码不对"), std::string::npos);
  r = Quillary({"--module", "pdfrotate", "--password", "open", locked});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  EXPECT_EQ(PopplerPages(r.Outputs(0).at(0), "open"), 3);
}

// Channels of 0xRRGGBB.
int R(uint32_t c) { return static_cast<int>((c >> 16) & 0xff); }
int G(uint32_t c) { return static_cast<int>((c >> 8) & 0xff); }
int B(uint32_t c) { return static_cast<int>(c & 0xff); }
// Each channel must be within 3 of the next: 0x808283 (128, 130, 131) counts as grey.
bool Grey(uint32_t c) { return std::abs(R(c) - G(c)) <= 3 && std::abs(G(c) - B(c)) <= 3; }

// Gives the extension with its dot, for example ".jpg".
std::string Ext(const std::string& path) { return fs::path(path).extension().string(); }

TEST_F(QuillaryTest, PictureExtractWritesEachPictureOnceInItsOwnForm) {
  std::string in = dir_ + "/pictures.pdf";
  // MakeImagesPdf returns the JPEG bytes it stored, and the extracted .jpg must match them byte
  // for byte.
  const std::string jpeg = MakeImagesPdf(in);
  Outcome r = Quillary({"--module", "pdfpicextract", in});
  ASSERT_EQ(r.code, 0) << r.err;
  auto outputs = r.Outputs(0);
  // The three pictures are one JPEG shown on two pages, one 40x30 colour picture and one 20x10
  // grey picture.
  ASSERT_EQ(outputs.size(), 3u);  // the JPEG shown on both pages is written once
  int jpegs = 0, rgb = 0, grey = 0;
  for (const std::string& out : outputs) {
    EXPECT_EQ(out.rfind(dir_ + "/pictures_提取图片_", 0), 0u) << out;
    int w = 0, h = 0;
    PictureSize(out, &w, &h);
    if (Ext(out) == ".jpg") {
      ++jpegs;
      std::ifstream f(out, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(f)), {});
      EXPECT_EQ(bytes, jpeg);  // the stored stream, not re-encoded
    } else if (w == 40) {
      ++rgb;
      EXPECT_EQ(h, 30);
      // The expected colour is R 30, G 56, B 100 packed as 0xRRGGBB.
      EXPECT_EQ(PicturePixel(out, 5, 7), (30u << 16) | (56u << 8) | 100u);
    } else {
      ++grey;
      EXPECT_EQ(w, 20);
      EXPECT_EQ(h, 10);
      // All three channels equal 0x24, as a grey source gives.
      EXPECT_EQ(PicturePixel(out, 3, 4), 0x242424u);
    }
  }
  EXPECT_EQ(jpegs, 1);
  EXPECT_EQ(rgb, 1);
  EXPECT_EQ(grey, 1);

  // No pictures: a note, no output.
  r = Quillary({"--module", "pdfpicextract", Text("words.pdf", 1)});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.Outputs(0).empty());
  EXPECT_NE(r.lines.at(1).find("没有找到图片"), std::string::npos);
}

TEST_F(QuillaryTest, WatermarkTextOnChosenPagesIsSeeThrough) {
  std::string in = Text("memo.pdf", 2);
  Outcome r = Quillary({"--module", "pdfwatermark", "--option", "text=SECRET", "--option",
                        "ranges=2", "--option", "opacity=30", "--option", "angle=0", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out = r.Outputs(0).at(0);
  EXPECT_EQ(out, dir_ + "/memo_水印.pdf");
  // Page 1 is outside ranges=2, so its text is untouched.
  EXPECT_EQ(PopplerText(out, 0), "Page1");
  EXPECT_NE(PopplerText(out, 1).find("SECRET"), std::string::npos) << PopplerText(out, 1);
  // Grey at 30%: the darkest mark pixel around the middle stays light.
  Pixels page = PopplerRender(out, 1);
  // Scans 80 rows about the middle with 100 pixels left out at each side and keeps the lowest
  // green value; green alone stands for brightness because the mark is grey.
  int darkest = 255;
  for (int y = page.height / 2 - 40; y < page.height / 2 + 40; ++y)
    for (int x = 100; x < page.width - 100; ++x) darkest = std::min(darkest, G(page.at(x, y)));
  EXPECT_LT(darkest, 245);  // something was drawn
  EXPECT_GT(darkest, 200);  // and it lets the page show through

  // Giving neither text nor picture fails the file (1); an unknown colour value is an option error
  // (2).
  EXPECT_EQ(Quillary({"--module", "pdfwatermark", in}).code, 1);  // neither text nor picture
  EXPECT_EQ(Quillary({"--module", "pdfwatermark", "--option", "colour=red", in}).code, 2);
}

TEST_F(QuillaryTest, WatermarkPictureSitsUprightInTheCornerOfATurnedPage) {
  std::string png = dir_ + "/red.png";
  // A 20x10 picture sets the 2:1 shape that the checks below rely on.
  MakeSolidPng(png, 20, 10, 0xff0000);
  std::string in = Text("turn.pdf", 1);
  // The page is turned first, so the mark must follow the page as shown, not as stored.
  Outcome r = Quillary({"--module", "pdfrotate", "--option", "angle=90", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string turned = r.Outputs(0).at(0);
  r = Quillary({"--module", "pdfwatermark", "--option", "image=" + png, "--option",
                "position=bottom-right", "--option", "opacity=100", "--option", "angle=0", turned});
  ASSERT_EQ(r.code, 0) << r.err;
  Pixels page = PopplerRender(r.Outputs(0).at(0), 0);
  ASSERT_GT(page.width, page.height);  // shown landscape
  // 30% of the shown width, 2:1, 36 points from the bottom-right corner.
  const int w = page.width * 3 / 10, h = w / 2;
  EXPECT_EQ(page.at(page.width - 36 - w / 2, page.height - 36 - h / 2), 0xff0000u);
  // Ten pixels above the mark and on the mirrored left side the page stays white, so the mark sits
  // only in the bottom-right.
  EXPECT_EQ(page.at(page.width - 36 - w / 2, page.height - 36 - h - 10), 0xffffffu);
  EXPECT_EQ(page.at(36 + w / 2, page.height - 36 - h / 2), 0xffffffu);

  // A missing picture file fails the input with the cannot-read-picture message.
  r = Quillary({"--module", "pdfwatermark", "--option", "image=" + dir_ + "/none.png", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("无法读取图片"), std::string::npos) << r.lines[0];
}

TEST_F(QuillaryTest, BlackWhiteTurnsColoursAndPicturesGrey) {
  std::string colour = dir_ + "/colour.pdf";
  MakeColourPdf(colour);
  std::string pictures = dir_ + "/pictures.pdf";
  MakeImagesPdf(pictures);
  for (const std::string& in : {colour, pictures}) {
    Pixels before = PopplerRender(in, 0);
    // The input must show some colour first, or an all-grey result would prove nothing.
    ASSERT_FALSE(std::all_of(before.rgb.begin(), before.rgb.end(), Grey)) << in;
    Outcome r = Quillary({"--module", "pdfblackwhite", in});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string out = r.Outputs(0).at(0);
    Pixels after = PopplerRender(out, 0);
    // Conversion keeps the page size, so the pixel counts compare one to one.
    ASSERT_EQ(after.rgb.size(), before.rgb.size());
    size_t coloured = static_cast<size_t>(std::count_if(after.rgb.begin(), after.rgb.end(),
                                                        [](uint32_t c) { return !Grey(c); }));
    EXPECT_EQ(coloured, 0u) << out;
    // Still drawn, not blanked.
    EXPECT_LT(std::count(after.rgb.begin(), after.rgb.end(), 0xffffffu),
              static_cast<long>(after.rgb.size()));
  }
  // The text survives the conversion, and the output is named with the black-and-white suffix.
  EXPECT_EQ(PopplerText(dir_ + "/colour_黑白.pdf", 0), "Colour");
}

TEST_F(QuillaryTest, ReplaceSwapsPagesForPagesOfAnotherPdf) {
  std::string in = Text("main.pdf", 4, "A"), other = Text("other.pdf", 3, "B");
  // Pages 2-3 of main become other's pages 3 then 1, giving A1, B3, B1, A4.
  Outcome r = Quillary({"--module", "pdfreplace", "--option", "ranges=2-3", "--option",
                        "source=" + other, "--option", "source_ranges=3,1", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out = r.Outputs(0).at(0);
  EXPECT_EQ(out, dir_ + "/main_替换页面.pdf");
  ASSERT_EQ(PopplerPages(out), 4);
  const char* expected[] = {"A1", "B3", "B1", "A4"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PopplerText(out, i), expected[i]) << i;

  // All of the other file by default.
  r = Quillary({"--module", "pdfreplace", "--option", "ranges=4", "--option", "source=" + other, in});
  ASSERT_EQ(r.code, 0) << r.err;
  // The counts need not match: replacing page 4 with all three source pages gives 4 - 1 + 3 = 6.
  EXPECT_EQ(PopplerPages(r.Outputs(0).at(0)), 6);

  std::string damaged = dir_ + "/broken.pdf";
  // The trailer has no catalog, and the failure must name this source file, not the main input.
  ASSERT_TRUE(WriteFile(damaged, "%PDF-1.4\ntrailer <<>>"));
  r = Quillary({"--module", "pdfreplace", "--option", "ranges=1", "--option", "source=" + damaged, in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("broken.pdf"), std::string::npos) << r.lines[0];
  // Page 5 is past main's four pages, and the next run with no ranges at all also fails.
  r = Quillary({"--module", "pdfreplace", "--option", "ranges=5", "--option", "source=" + other, in});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Quillary({"--module", "pdfreplace", "--option", "source=" + other, in}).code, 1);
}

}  // namespace
}  // namespace tovu::tools::pdf

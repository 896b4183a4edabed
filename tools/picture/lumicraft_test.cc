// The picture-processing modules driven headless on pictures made at test
// time; results read back through libvips.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/frame/child_process.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"
#include "tools/picture/office_export.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/picture_support.h"
#include "tools/picture/testing/picture_fixtures.h"

namespace tovu::tools::picture {
namespace {

using namespace testing;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::SplitLines;

using Outcome = HeadlessOutcome;

// Runs the modules headless in this process and captures the result: the exit code, the output
// lines, each line's fields and the output paths.
Outcome Lumicraft(std::vector<std::string> args) {
  return RunHeadlessCaptured(LumicraftProgram(), args);
}

// shift 16 picks red, 8 green and 0 blue from 0xRRGGBB.
int Channel(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xff); }

class LumicraftTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch folder. Outputs are written beside their inputs, so FileCount
  // sees them too; it counts only regular files at the top level.
  void SetUp() override { dir_ = MakeScratchDir("lumicraft"); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  size_t FileCount() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file();
    return n;
  }
  std::string dir_;
};

TEST_F(LumicraftTest, CompressesByQualityTargetSizeAndLongestSide) {
  const std::string in = Path("photo.jpg");
  // The "[Q=98]" suffix saves at high quality, which leaves room for every smaller target below.
  ASSERT_TRUE(WritePicture(PhotoPixels(1200, 900), in + "[Q=98]"));
  const long long before = FileSize(in);

  Outcome r = Lumicraft({"--module", "pic_compress", "--option", "quality=40", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("photo_压缩.jpg"));
  EXPECT_LT(FileSize(r.Output(0)), before / 2);
  // Two lines come back; the second reports the size before and after with "→".
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[1].find(Kilobytes(before) + " → "), std::string::npos) << r.lines[1];

  // Targets run from a quarter to a thirtieth of the original. Each result must be at most the
  // target and at least 95% of it: for a 100 KB target, between 97280 and 102400 bytes.
  for (long long target_kb : {before / 1024 / 4, before / 1024 / 7, before / 1024 / 12, before / 1024 / 20,
                             before / 1024 / 30}) {
    r = Lumicraft({"--module", "pic_compress", "--option", "target_kb=" + std::to_string(target_kb), in});
    ASSERT_EQ(r.code, 0) << r.All();
    const long long after = FileSize(r.Output(0));
    EXPECT_LE(after, target_kb * 1024);
    EXPECT_GE(after, target_kb * 1024 * 95 / 100) << "within 5% of " << target_kb << " KB, not any size that fits";
  }

  // The longest side becomes 200 and the other side follows the ratio: 900 × 200 / 1200 = 150.
  r = Lumicraft({"--module", "pic_compress", "--option", "max_side=200", in});
  ASSERT_EQ(r.code, 0) << r.All();
  Pixels small = ReadPicture(r.Output(0));
  EXPECT_EQ(small.width, 200);
  EXPECT_EQ(small.height, 150);

  // Nothing gained: the input stays, no output.
  const std::string poor = Path("poor.jpg");
  // The input is already at quality 10, so re-encoding at 95 would gain nothing. The module
  // succeeds with only two fields and no output path, says it keeps the original, and writes no
  // file.
  ASSERT_TRUE(WritePicture(PhotoPixels(200, 150), poor + "[Q=10]"));
  const size_t files = FileCount();
  r = Lumicraft({"--module", "pic_compress", "--option", "quality=95", poor});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Fields(0).size(), 2u);  // ok without an output
  EXPECT_NE(r.All().find("保留原文件"), std::string::npos) << r.All();
  EXPECT_EQ(FileCount(), files);
}

TEST_F(LumicraftTest, AddsTextAndPictureWatermarks) {
  const std::string in = Path("navy.png"), logo = Path("logo.png");
  ASSERT_TRUE(WritePicture(SolidPixels(240, 160, 0x102040), in));
  ASSERT_TRUE(WritePicture(SolidPixels(40, 40, 0xff0000), logo));
  // Counts pixels whose blue channel is above 128. The navy's blue 0x40 and the red logo's 0 both
  // stay below that, so only white text counts.
  auto bright = [](const Pixels& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Channel(p.rgb(x, y), 0) > 128;
    return n;
  };

  // Fully opaque centred text of size 40 lights up the middle box and leaves the top-left corner
  // dark.
  Outcome r = Lumicraft({"--module", "pic_addmask", "--option", "text=TOVU", "--option", "opacity=100",
                         "--option", "position=center", "--option", "size=40", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("navy_水印.png"));
  Pixels centred = ReadPicture(r.Output(0));
  ASSERT_EQ(centred.width, 240);
  // The input PNG has no alpha, and the output keeps three bands.
  EXPECT_EQ(centred.bands, 3);  // no transparency added
  EXPECT_GT(bright(centred, 80, 50, 160, 110), 50);
  EXPECT_EQ(bright(centred, 0, 0, 60, 40), 0);

  // Tiled text at size 20 and 30° must reach each quarter of the 240×160 picture.
  r = Lumicraft({"--module", "pic_addmask", "--option", "text=TOVU", "--option", "opacity=100",
                 "--option", "position=tile", "--option", "size=20", "--option", "angle=30", in});
  ASSERT_EQ(r.code, 0) << r.All();
  Pixels tiled = ReadPicture(r.Output(0));
  for (auto [x, y] : {std::pair{0, 0}, {120, 0}, {0, 80}, {120, 80}})
    EXPECT_GT(bright(tiled, x, y, x + 120, y + 80), 10) << x << "," << y;

  r = Lumicraft({"--module", "pic_addmask", "--option", "image=" + logo, "--option", "opacity=50",
                 "--option", "position=top-left", "--option", "scale=25", in});
  ASSERT_EQ(r.code, 0) << r.All();
  Pixels marked = ReadPicture(r.Output(0));
  // Half-opacity red over navy gives a red channel of about (255 + 0x10) / 2 = 135 at (20, 20),
  // inside the scaled logo. The far corner keeps the navy exactly.
  EXPECT_NEAR(Channel(marked.rgb(20, 20), 16), (255 + 0x10) / 2, 12);  // half red over navy
  EXPECT_EQ(marked.rgb(200, 140), 0x102040u);

  // With neither text nor image the module exits 1 with a message about the watermark text. A logo
  // file that does not exist also exits 1.
  r = Lumicraft({"--module", "pic_addmask", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.All().find("水印文字"), std::string::npos);
  r = Lumicraft({"--module", "pic_addmask", "--option", "image=" + Path("none.png"), in});
  EXPECT_EQ(r.code, 1);
}

TEST_F(LumicraftTest, ReadsTextOfAPictureIntoATextFile) {
  const std::string in = Path("note.png");
  ASSERT_TRUE(WriteTextPicture("Quick brown foxes jump", in));
  Outcome r = Lumicraft({"--module", "ocr_text", in});  // Chinese + English by default
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("note.txt"));
  EXPECT_NE(ReadFile(r.Output(0)).find("Quick brown foxes jump"), std::string::npos)
      << ReadFile(r.Output(0));

  // note.txt already exists from the run above, so this output becomes note(1).txt.
  r = Lumicraft({"--module", "pic_batch_identify", "--option", "lang=eng", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("note(1).txt"));

  // An unknown language exits 1, and the message names a package built from it, with underscores
  // turned into hyphens. A path-like "../eng" is refused too.
  r = Lumicraft({"--module", "ocr_text", "--option", "lang=xyz_abc", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.All().find("tesseract-ocr-xyz-abc"), std::string::npos) << r.All();
  EXPECT_EQ(Lumicraft({"--module", "ocr_text", "--option", "lang=../eng", in}).code, 1);
}

// Workers keep a started engine per language between pages: a batch read
// in English and then the same pictures in Chinese must each be read in
// their own language, and every page gets its own text.
TEST_F(LumicraftTest, EachRunReadsInItsOwnLanguage) {
  std::vector<std::string> pages;
  // Each line shares the same Chinese words but ends with its own English word and number, so a
  // page that got another page's text would show it.
  const char* const lines[] = {"今天天气很好 river 1", "今天天气很好 garden 2", "今天天气很好 silver 3",
                               "今天天气很好 planet 4"};
  for (int i = 0; i < 4; ++i) {
    pages.push_back(Path("page" + std::to_string(i) + ".png"));
    ASSERT_TRUE(WriteTextPicture(lines[i], pages.back()));
  }
  std::vector<std::string> args = {"--module", "ocr_text", "--option", "lang=eng"};
  args.insert(args.end(), pages.begin(), pages.end());
  Outcome english = Lumicraft(args);
  ASSERT_EQ(english.code, 0) << english.All();
  // args[3] is the language option; the pages stay the same.
  args[3] = "lang=chi_sim+eng";
  Outcome chinese = Lumicraft(args);
  ASSERT_EQ(chinese.code, 0) << chinese.All();
  const char* const words[] = {"river", "garden", "silver", "planet"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string en = ReadFile(english.Output(i)), zh = ReadFile(chinese.Output(i));
    // The English-only run must not produce the Chinese characters. The Chinese run must produce
    // them and also the page's own English word.
    EXPECT_EQ(en.find("天气"), std::string::npos) << en;
    EXPECT_NE(zh.find("天气"), std::string::npos) << zh;
    EXPECT_NE(zh.find(words[i]), std::string::npos) << zh;
  }
}

// The text of word/document.xml in a DOCX, empty when it is not one.
std::string DocxBody(const std::string& path) {
  int error = 0;
  // The archive is opened read-only; a file that is not a ZIP gives null and an empty body.
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!zip) return {};
  std::string body;
  zip_stat_t st;
  // zip_stat gives the entry's uncompressed size. The buffer is sized to it, then cut to what
  // zip_fread actually read, with its -1 error clamped to an empty string.
  if (zip_stat(zip, "word/document.xml", 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(zip, "word/document.xml", 0)) {
      body.resize(st.size);
      body.resize(std::max<zip_int64_t>(0, zip_fread(f, body.data(), st.size)));
      zip_fclose(f);
    }
  }
  zip_close(zip);
  return body;
}

TEST_F(LumicraftTest, SavesRecognisedTextAsAWordDocument) {
  const std::string in = Path("memo.png");
  ASSERT_TRUE(WriteTextPicture("Meeting at noon today", in));
  // The DOCX is made with soffice, so without it on the PATH the test is skipped.
  if (FindOnPath("soffice").empty()) GTEST_SKIP() << "soffice not installed (scripts/install-deps.sh)";
  Outcome r = Lumicraft({"--module", "ocr_text", "--option", "lang=eng", "--option", "format=docx", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("memo.docx"));
  const std::string body = DocxBody(r.Output(0));
  EXPECT_NE(body.find("Meeting at noon today"), std::string::npos) << body.substr(0, 2000);

  // Without the office suite on the path: the package to install, no file.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", dir_.c_str(), 1);
  r = Lumicraft({"--module", "ocr_text", "--option", "lang=eng", "--option", "format=docx", in});
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.All().find("libreoffice-writer-nogui"), std::string::npos) << r.All();
  // memo.docx exists from the first run, so a new file would be memo(1).docx; it must not appear.
  EXPECT_FALSE(std::filesystem::exists(Path("memo(1).docx")));
}

TEST(FlatOdtTest, KeepsLinesSpacesAndPagesAndEscapesMarkup) {
  // Of two spaces, the first is kept and the second becomes <text:s c="1"/>; "<" and ">" are
  // escaped. The form feed starts a paragraph in the "Page" style, and the control byte \x01 is
  // dropped, leaving "cd". The literal is split so the hex escape does not swallow the "d".
  const std::string xml = FlatOdt("a  <b>\n\f\nc\x01" "d");
  EXPECT_NE(xml.find("<text:p>a <text:s text:c=\"1\"/>&lt;b&gt;</text:p>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<text:p text:style-name=\"Page\">cd</text:p>"), std::string::npos) << xml;
}

// A red disc in the middle of a white picture.
std::string DiscPicture(const std::string& path) {
  // A disc of radius 60 centred at (100, 100) on a 200×200 white picture.
  Pixels p = SolidPixels(200, 200, 0xffffff);
  FillCircle(&p, 100, 100, 60, 0xd02020);
  EXPECT_TRUE(WritePicture(p, path));
  return path;
}

TEST_F(LumicraftTest, CutsTheSubjectOut) {
  Outcome r = Lumicraft({"--module", "pic_koutu", DiscPicture(Path("disc.png"))});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("disc_抠图.png"));
  Pixels cut = ReadPicture(r.Output(0));
  ASSERT_EQ(cut.bands, 4);
  EXPECT_GT(cut.at(100, 100)[3], 230);
  // (100, 50) is 50 from the centre, inside the disc, so it is kept. (100, 25) is 75 away, on
  // white, so it is cut.
  EXPECT_GT(cut.at(100, 50)[3], 230);
  EXPECT_LT(cut.at(5, 5)[3], 20);
  EXPECT_LT(cut.at(100, 25)[3], 20);  // white above the disc
}

TEST_F(LumicraftTest, MakesIdPhotosAtTheirSizeOnTheChosenColour) {
  const std::string in = DiscPicture(Path("person.png"));
  struct Case {
    const char* size;
    const char* background;
    int width, height;
    uint32_t colour;
  } cases[] = {{"1inch", "white", 295, 413, 0xffffff}, {"2inch", "blue", 413, 579, 0x438edb},
               {"1inch", "red", 295, 413, 0xd9001b}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " " + c.background);
    Outcome r = Lumicraft({"--module", "id_photo_make", "--option", std::string("size=") + c.size,
                           "--option", std::string("background=") + c.background, in});
    ASSERT_EQ(r.code, 0) << r.All();
    std::string loader;
    Pixels photo = ReadPicture(r.Output(0), &loader);
    // The ID photo is always written as JPEG, as the loader shows, even from a PNG input.
    EXPECT_EQ(loader, "jpegload");
    ASSERT_EQ(photo.width, c.width);
    ASSERT_EQ(photo.height, c.height);
    for (int shift : {16, 8, 0}) {
      // The corner pixel at (3, 3) must have the chosen background within 12 per channel; the
      // centre keeps the disc's colour within 30.
      EXPECT_NEAR(Channel(photo.rgb(3, 3), shift), Channel(c.colour, shift), 12);
      EXPECT_NEAR(Channel(photo.rgb(c.width / 2, c.height / 2), shift), Channel(0xd02020, shift), 30);
    }
  }
}

TEST_F(LumicraftTest, RemovesAMarkedAreaByInpainting) {
  const std::string in = Path("stamp.png");
  Pixels p = SolidPixels(120, 120, 0x808080);
  // A black 20×20 stamp at 50..70 on flat grey. The rectangle 46,46,28,28 covers it with a 4-pixel
  // margin, so the fill comes from grey around it.
  FillRect(&p, 50, 50, 20, 20, 0x000000);
  ASSERT_TRUE(WritePicture(p, in));
  Outcome r = Lumicraft({"--module", "pic_removemask", "--option", "rect=46,46,28,28", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("stamp_去水印.png"));
  Pixels clean = ReadPicture(r.Output(0));
  EXPECT_NEAR(Channel(clean.rgb(60, 60), 8), 0x80, 16);

  // 100 + 40 runs past the 120-pixel edge, so the rectangle is refused with 1; no rectangle at all
  // is refused too.
  EXPECT_EQ(Lumicraft({"--module", "pic_removemask", "--option", "rect=100,100,40,40", in}).code, 1);
  EXPECT_EQ(Lumicraft({"--module", "pic_removemask", in}).code, 1);
}

// Distance of (x, y) from the segment (ax, ay)-(bx, by).
double FromSegment(int x, int y, int ax, int ay, int bx, int by) {
  // Projects the point onto the segment and clamps t to [0, 1], so points beyond the ends are
  // measured to an endpoint. A zero-length segment keeps t at 0. (70, 75) from (50,60)-(90,60)
  // gives t = 0.5 and a distance of 15.
  const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// Pixels of |out| that differ from |in| farther than |reach| from the
// segment; -1 when the sizes differ.
int ChangedOutside(const Pixels& in, const Pixels& out, int ax, int ay, int bx, int by, double reach) {
  // Counts pixels changed farther than reach from the segment; -1 tells a size mismatch apart from
  // a count.
  if (in.width != out.width || in.height != out.height) return -1;
  int changed = 0;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      if (FromSegment(x, y, ax, ay, bx, by) > reach && in.rgb(x, y) != out.rgb(x, y)) ++changed;
  return changed;
}

TEST_F(LumicraftTest, InpaintsWherePaintedAndNowhereElse) {
  // A dark stamp on a photo; a brush 30 px wide dragged over it.
  const std::string in = Path("photo.png");
  Pixels p = PhotoPixels(160, 120);
  FillRect(&p, 50, 52, 40, 16, 0x000000);
  ASSERT_TRUE(WritePicture(p, in));
  // "30:50,60,90,60" is a brush 30 wide from (50, 60) to (90, 60), covering rows 45..75 and thus
  // the stamp at rows 52..68. A reach of 16 is half the width plus one pixel.
  Outcome r = Lumicraft({"--module", "pic_removemask", "--option", "strokes=30:50,60,90,60", in});
  ASSERT_EQ(r.code, 0) << r.All();
  Pixels before = ReadPicture(in), after = ReadPicture(r.Output(0));
  EXPECT_EQ(ChangedOutside(before, after, 50, 60, 90, 60, 16), 0) << "only the painted pixels change";
  // The stamp is gone: what fills it is near the photo under it.
  const Pixels photo = PhotoPixels(160, 120);
  for (int x = 50; x < 90; x += 5)
    for (int y : {53, 60, 67})
      for (int shift : {16, 8, 0})
        EXPECT_NEAR(Channel(after.rgb(x, y), shift), Channel(photo.rgb(x, y), shift), 60) << x << "," << y;

  // A second, separate stroke is filled too; a stroke off the picture or
  // a malformed one is refused.
  r = Lumicraft({"--module", "pic_removemask", "--option", "strokes=30:50,60,90,60;6:140,20", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_GT(Channel(ReadPicture(r.Output(0)).rgb(60, 60), 8), 60);
  // A stroke wholly off the picture exits 1; the malformed "10:5" exits 2.
  EXPECT_EQ(Lumicraft({"--module", "pic_removemask", "--option", "strokes=10:500,500,600,500", in}).code, 1);
  EXPECT_EQ(Lumicraft({"--module", "pic_removemask", "--option", "strokes=10:5", in}).code, 2);
}

TEST_F(LumicraftTest, CutOutFollowsPaintedStrokes) {
  // A red subject whose arm reaches the left edge (outside the centred
  // rectangle GrabCut starts from) and a blue box beside it inside that
  // rectangle, which is not part of it.
  const std::string in = Path("subject.png");
  Pixels p = SolidPixels(200, 200, 0xffffff);
  FillCircle(&p, 100, 110, 50, 0xd02020);
  FillRect(&p, 0, 100, 60, 16, 0xd02020);
  FillRect(&p, 140, 20, 36, 36, 0x2040d0);
  ASSERT_TRUE(WritePicture(p, in));

  Outcome plain = Lumicraft({"--module", "pic_koutu", in});
  ASSERT_EQ(plain.code, 0) << plain.All();
  Pixels unrefined = ReadPicture(plain.Output(0));
  ASSERT_EQ(unrefined.bands, 4);
  // Without strokes, the end of the arm outside the start rectangle is lost and the blue box
  // inside it is kept.
  EXPECT_LT(unrefined.at(3, 108)[3], 20) << "the arm's end is outside the rectangle";
  EXPECT_GT(unrefined.at(142, 22)[3], 230) << "the box is taken for part of the subject";

  // The arm painted as subject, a dot on the box as background.
  Outcome r = Lumicraft({"--module", "pic_koutu", "--option", "fg=10:2,108,30,108", "--option", "bg=20:158,38", in});
  ASSERT_EQ(r.code, 0) << r.All();
  Pixels cut = ReadPicture(r.Output(0));
  ASSERT_EQ(cut.bands, 4);
  EXPECT_GT(cut.at(3, 108)[3], 230) << "painted subject is kept";
  EXPECT_LT(cut.at(158, 38)[3], 20) << "painted background is cut away";
  // Only a dot on the box was painted, yet its corner (142, 22) goes as well, along with the rest
  // of the box.
  EXPECT_LT(cut.at(142, 22)[3], 20) << "the box's corner, not painted, goes with the rest of it";
  EXPECT_GT(cut.at(100, 110)[3], 230) << "the subject stays";
  EXPECT_GT(cut.at(100, 70)[3], 230);
  EXPECT_LT(cut.at(185, 185)[3], 20) << "unpainted background still goes";
}

TEST_F(LumicraftTest, ZoomsByPercentOrToASize) {
  const std::string in = Path("small.png");
  Pixels p = SolidPixels(40, 30, 0xffffff);
  FillRect(&p, 0, 0, 20, 30, 0x2040c0);  // left half blue: a sharp edge at x=20
  ASSERT_TRUE(WritePicture(p, in));
  struct Case {
    std::vector<std::string> options;
    int width, height;
  } cases[] = {{{}, 80, 60},                                   // 200% by default
               {{"percent=50"}, 20, 15},
               {{"width=100"}, 100, 75},                       // the other side by ratio
               {{"height=90"}, 120, 90},
               {{"width=100", "height=20"}, 100, 20}};         // both: that size
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--module", "pic_zoom"};
    for (const std::string& o : c.options) args.insert(args.end(), {"--option", o});
    args.push_back(in);
    Outcome r = Lumicraft(args);
    ASSERT_EQ(r.code, 0) << r.All();
    Pixels out = ReadPicture(r.Output(0));
    EXPECT_EQ(out.width, c.width) << r.All();
    EXPECT_EQ(out.height, c.height);
  }
  // Later runs got numbered names, so the plain name is the first, 200% run: 80×60, with the blue
  // half ending at x=40.
  Pixels big = ReadPicture(Path("small_放大.png"));
  EXPECT_EQ(big.rgb(10, 30), 0x2040c0u);
  EXPECT_EQ(big.rgb(70, 30), 0xffffffu);
  // 30000×30000 is refused with 1; percent=0 exits 2.
  EXPECT_EQ(Lumicraft({"--module", "pic_zoom", "--option", "width=30000", "--option", "height=30000", in}).code, 1);
  EXPECT_EQ(Lumicraft({"--module", "pic_zoom", "--option", "percent=0", in}).code, 2);
}

TEST_F(LumicraftTest, FixStretchesLevelsAndRemovesNoise) {
  // A dull, noisy picture: grey values 100..150 with speckles.
  const std::string in = Path("old.png");
  // The left half is 100 grey and the right half 150.
  Pixels p = SolidPixels(160, 120, 0x646464);
  FillRect(&p, 80, 0, 80, 120, 0x969696);
  // 400 speckles of 125 or 110 at scattered places (i×37 mod 160, i×53 mod 120). Sharpening is off
  // so it cannot bring edges back.
  for (int i = 0; i < 400; ++i) {
    const int x = (i * 37) % 160, y = (i * 53) % 120;
    FillRect(&p, x, y, 1, 1, (i & 1) ? 0x7d7d7d : 0x6e6e6e);
  }
  ASSERT_TRUE(WritePicture(p, in));
  Outcome r = Lumicraft({"--module", "pic_fix", "--option", "sharpen=0", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("old_修复.png"));
  Pixels fixed = ReadPicture(r.Output(0));
  // Stretching the levels carries 100 to below 30 and 150 to above 225.
  EXPECT_LT(Channel(fixed.rgb(40, 60), 8), 30) << "dark side reaches black";
  EXPECT_GT(Channel(fixed.rgb(120, 60), 8), 225) << "light side reaches white";
  // Speckles on the dark side are smoothed away.
  int spread = 0;
  // Along row 60 from x 10 to 69, no pixel may differ from (40, 60) by 20 or more after the
  // smoothing.
  for (int x = 10; x < 70; ++x) spread = std::max(spread, std::abs(Channel(fixed.rgb(x, 60), 8) - Channel(fixed.rgb(40, 60), 8)));
  EXPECT_LT(spread, 20);

  r = Lumicraft({"--module", "pic_fix", "--option", "levels=no", "--option", "contrast=0", "--option", "sharpen=0",
                 "--option", "denoise=0", in});
  ASSERT_EQ(r.code, 0) << r.All();
  // With every step off, the pixels come back unchanged.
  EXPECT_EQ(ReadPicture(r.Output(0)).data, ReadPicture(in).data) << "everything off leaves the pixels";
}

TEST_F(LumicraftTest, MosaicCoversTheAreasOnly) {
  const std::string in = Path("checks.png");
  Pixels p = SolidPixels(120, 80, 0xffffff);
  for (int y = 0; y < 80; ++y)
    for (int x = (y & 1); x < 120; x += 2) FillRect(&p, x, y, 1, 1, 0x000000);
  ASSERT_TRUE(WritePicture(p, in));
  // ";" separates areas. Each 10×10 block holds 50 black and 50 white pixels, so its green is 128
  // ± 2.
  Outcome r = Lumicraft({"--module", "pic_mosaic", "--option", "rect=0,0,40,40;80,40,40,40", "--option",
                         "block=10", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("checks_马赛克.png"));
  Pixels out = ReadPicture(r.Output(0));
  for (auto [x, y] : {std::pair{5, 5}, {33, 17}, {100, 70}})
    EXPECT_NEAR(Channel(out.rgb(x, y), 8), 128, 2) << x << "," << y;
  // (60, 20) lies between the two areas, so the checks there stay.
  EXPECT_NE(out.rgb(60, 20), out.rgb(61, 20)) << "outside the areas the checks stay";

  // Faces asked for, none there: said so, no file.
  const std::string plain = Path("plain.png");
  ASSERT_TRUE(WritePicture(SolidPixels(200, 200, 0x3070a0), plain));
  r = Lumicraft({"--module", "pic_mosaic", "--option", "faces=yes", plain});
  ASSERT_EQ(r.code, 0) << r.All();
  // No face is found, yet the run exits 0 with only two fields and a message, and writes no file.
  EXPECT_EQ(r.Fields(0).size(), 2u);
  EXPECT_NE(r.All().find("没有找到人脸"), std::string::npos) << r.All();

  // Painted: blocks along the stroke, every pixel away from it as it was.
  r = Lumicraft({"--module", "pic_mosaic", "--option", "strokes=14:20,40,100,40", "--option", "block=10", in});
  ASSERT_EQ(r.code, 0) << r.All();
  Pixels painted = ReadPicture(r.Output(0));
  EXPECT_EQ(ChangedOutside(p, painted, 20, 40, 100, 40, 8), 0);
  for (int x = 22; x < 100; x += 7) EXPECT_NEAR(Channel(painted.rgb(x, 40), 8), 128, 30) << x;
  EXPECT_EQ(Lumicraft({"--module", "pic_mosaic", "--option", "strokes=9:300,300", in}).code, 1);

  // 100 + 40 is past the 120 width, "1,2,3" has three numbers, and "0,0,0,5" has no width: each is
  // refused with 1.
  for (const char* bad : {"rect=100,60,40,40", "rect=1,2,3", "rect=0,0,0,5"})
    EXPECT_EQ(Lumicraft({"--module", "pic_mosaic", "--option", bad, in}).code, 1) << bad;
  EXPECT_EQ(Lumicraft({"--module", "pic_mosaic", in}).code, 1);
}

TEST_F(LumicraftTest, CutsToAnAreaOrARatio) {
  const std::string in = Path("wide.png");
  Pixels p = SolidPixels(200, 100, 0xffffff);
  FillRect(&p, 90, 40, 20, 20, 0xff0000);
  ASSERT_TRUE(WritePicture(p, in));
  struct Case {
    std::vector<std::string> options;
    int width, height;
    int red_x, red_y;  // where the red square's corner lands
  } cases[] = {{{"rect=80,30,60,50"}, 60, 50, 10, 10},
               {{"ratio=1:1"}, 100, 100, 40, 40},
               {{"ratio=16:9"}, 178, 100, 79, 40},
               {{"ratio=3:4", "rect=60,0,100,100"}, 75, 100, 18, 40}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--module", "pic_cut"};
    for (const std::string& o : c.options) args.insert(args.end(), {"--option", o});
    args.push_back(in);
    Outcome r = Lumicraft(args);
    ASSERT_EQ(r.code, 0) << r.All();
    Pixels out = ReadPicture(r.Output(0));
    EXPECT_EQ(out.width, c.width) << c.options[0];
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.rgb(c.red_x, c.red_y), 0xff0000u) << c.options[0];
    // The pixel up and left of the corner must be white, so the red corner is exactly where it
    // should land.
    EXPECT_EQ(out.rgb(c.red_x - 1, c.red_y - 1), 0xffffffu) << c.options[0];
  }
  EXPECT_EQ(Lumicraft({"--module", "pic_cut", in}).code, 1);  // neither area nor ratio
  EXPECT_EQ(Lumicraft({"--module", "pic_cut", "--option", "rect=150,0,60,50", in}).code, 1);
}

TEST_F(LumicraftTest, MergesPicturesSideBySideOrStacked) {
  const std::string a = Path("a.png"), b = Path("b.jpg");
  ASSERT_TRUE(WritePicture(SolidPixels(100, 50, 0xff0000), a));
  ASSERT_TRUE(WritePicture(SolidPixels(60, 100, 0x0000ff), b + "[Q=95]"));
  Outcome r = Lumicraft({"--module", "pic_merge", "--option", "spacing=10", "--option", "background=black", a, b});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("a_拼接.png"));
  Pixels across = ReadPicture(r.Output(0));
  // b, 60×100, is scaled to a's height of 50, making it 30 wide: 100 + 10 spacing + 30 = 140.
  ASSERT_EQ(across.width, 100 + 10 + 30);  // b scaled to a's height
  ASSERT_EQ(across.height, 50);
  EXPECT_EQ(across.rgb(50, 25), 0xff0000u);
  EXPECT_EQ(across.rgb(105, 25), 0x000000u);
  // b is a JPEG, so its blue is checked only as above 200.
  EXPECT_GT(Channel(across.rgb(125, 25), 0), 200);

  r = Lumicraft({"--module", "pic_merge", "--option", "direction=vertical", b, a});
  ASSERT_EQ(r.code, 0) << r.All();
  // The output is named after the first input with its extension, here b's .jpg. Stacked, a is
  // scaled to b's width of 60, making it 30 high; no spacing was asked for, so the height is 130.
  EXPECT_EQ(r.Output(0), Path("b_拼接.jpg"));
  Pixels down = ReadPicture(r.Output(0));
  EXPECT_EQ(down.width, 60);
  EXPECT_EQ(down.height, 100 + 30);

  // A single picture, or a background name that is not known, exits 1.
  EXPECT_EQ(Lumicraft({"--module", "pic_merge", a}).code, 1);
  EXPECT_EQ(Lumicraft({"--module", "pic_merge", "--option", "background=nope", a, b}).code, 1);
}

TEST_F(LumicraftTest, PicksAColourAsHexRgbAndHsl) {
  const std::string in = Path("two.png");
  Pixels p = SolidPixels(40, 20, 0x336699);
  FillRect(&p, 0, 0, 10, 10, 0xff8000);
  ASSERT_TRUE(WritePicture(p, in));
  Outcome r = Lumicraft({"--module", "pic_drawcolor", in});
  ASSERT_EQ(r.code, 0) << r.All();
  ASSERT_EQ(r.lines.size(), 2u);
  // For 0x336699, max 153 and min 51 give L = 102 / 255 = 40%, S = 102 / 204 = 50% and H = 210.
  EXPECT_EQ(r.Fields(1).back(), "#336699 RGB(51, 102, 153) HSL(210, 50%, 40%)");
  r = Lumicraft({"--module", "pic_drawcolor", "--option", "point=3,4", in});
  EXPECT_EQ(r.Fields(1).back(), "#FF8000 RGB(255, 128, 0) HSL(30, 100%, 50%)");
  EXPECT_EQ(ColourText(255, 255, 255), "#FFFFFF RGB(255, 255, 255) HSL(0, 0%, 100%)");
  // x=40 equals the width, one past the last column, so it is refused with 1; non-numbers are
  // refused too.
  EXPECT_EQ(Lumicraft({"--module", "pic_drawcolor", "--option", "point=40,0", in}).code, 1);
  EXPECT_EQ(Lumicraft({"--module", "pic_drawcolor", "--option", "point=a,b", in}).code, 1);
}

}  // namespace
}  // namespace tovu::tools::picture

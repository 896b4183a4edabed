// The picture-processing modules driven headless on pictures made at test
// time; results read back through libvips.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/frame/headless.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/picture_support.h"
#include "tools/picture/testing/picture_fixtures.h"

namespace tovu::tools::picture {
namespace {

using namespace testing;
using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;
using tovu::testing::SplitLines;

struct Outcome {
  int code = -1;
  std::vector<std::string> lines;
  std::string err;
  std::vector<std::string> Fields(size_t i) const {
    std::vector<std::string> fields;
    std::stringstream ss(lines.at(i));
    for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
    return fields;
  }
  std::string Output(size_t i) const {
    auto f = Fields(i);
    return f.size() > 2 && f[0] == "ok" ? f[2] : std::string();
  }
  std::string All() const {
    std::string s = err;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

Outcome Lumicraft(std::vector<std::string> args) {
  std::ostringstream out, err;
  Outcome r;
  r.code = RunHeadless(LumicraftProgram(), args, out, err);
  r.lines = SplitLines(out.str());
  r.err = err.str();
  return r;
}

int Channel(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xff); }

class LumicraftTest : public ::testing::Test {
 protected:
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
  ASSERT_TRUE(WritePicture(PhotoPixels(640, 480), in + "[Q=98]"));
  const long long before = FileSize(in);

  Outcome r = Lumicraft({"--module", "pic_compress", "--option", "quality=40", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("photo_压缩.jpg"));
  EXPECT_LT(FileSize(r.Output(0)), before / 2);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_NE(r.lines[1].find(Kilobytes(before) + " → "), std::string::npos) << r.lines[1];

  const long long target_kb = before / 1024 / 4;
  r = Lumicraft({"--module", "pic_compress", "--option", "target_kb=" + std::to_string(target_kb), in});
  ASSERT_EQ(r.code, 0) << r.All();
  const long long after = FileSize(r.Output(0));
  EXPECT_LE(after, target_kb * 1024);
  EXPECT_GT(after, target_kb * 1024 * 6 / 10);  // the best quality that fits, not any

  r = Lumicraft({"--module", "pic_compress", "--option", "max_side=200", in});
  ASSERT_EQ(r.code, 0) << r.All();
  Pixels small = ReadPicture(r.Output(0));
  EXPECT_EQ(small.width, 200);
  EXPECT_EQ(small.height, 150);

  // Nothing gained: the input stays, no output.
  const std::string poor = Path("poor.jpg");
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
  auto bright = [](const Pixels& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Channel(p.rgb(x, y), 0) > 128;
    return n;
  };

  Outcome r = Lumicraft({"--module", "pic_addmask", "--option", "text=TOVU", "--option", "opacity=100",
                         "--option", "position=center", "--option", "size=40", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("navy_水印.png"));
  Pixels centred = ReadPicture(r.Output(0));
  ASSERT_EQ(centred.width, 240);
  EXPECT_EQ(centred.bands, 3);  // no transparency added
  EXPECT_GT(bright(centred, 80, 50, 160, 110), 50);
  EXPECT_EQ(bright(centred, 0, 0, 60, 40), 0);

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
  EXPECT_NEAR(Channel(marked.rgb(20, 20), 16), (255 + 0x10) / 2, 12);  // half red over navy
  EXPECT_EQ(marked.rgb(200, 140), 0x102040u);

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

  r = Lumicraft({"--module", "pic_batch_identify", "--option", "lang=eng", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("note(1).txt"));

  r = Lumicraft({"--module", "ocr_text", "--option", "lang=xyz_abc", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.All().find("tesseract-ocr-xyz-abc"), std::string::npos) << r.All();
  EXPECT_EQ(Lumicraft({"--module", "ocr_text", "--option", "lang=../eng", in}).code, 1);
}

// A red disc in the middle of a white picture.
std::string DiscPicture(const std::string& path) {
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
    EXPECT_EQ(loader, "jpegload");
    ASSERT_EQ(photo.width, c.width);
    ASSERT_EQ(photo.height, c.height);
    for (int shift : {16, 8, 0}) {
      EXPECT_NEAR(Channel(photo.rgb(3, 3), shift), Channel(c.colour, shift), 12);
      EXPECT_NEAR(Channel(photo.rgb(c.width / 2, c.height / 2), shift), Channel(0xd02020, shift), 30);
    }
  }
}

TEST_F(LumicraftTest, RemovesAMarkedAreaByInpainting) {
  const std::string in = Path("stamp.png");
  Pixels p = SolidPixels(120, 120, 0x808080);
  FillRect(&p, 50, 50, 20, 20, 0x000000);
  ASSERT_TRUE(WritePicture(p, in));
  Outcome r = Lumicraft({"--module", "pic_removemask", "--option", "rect=46,46,28,28", in});
  ASSERT_EQ(r.code, 0) << r.All();
  EXPECT_EQ(r.Output(0), Path("stamp_去水印.png"));
  Pixels clean = ReadPicture(r.Output(0));
  EXPECT_NEAR(Channel(clean.rgb(60, 60), 8), 0x80, 16);

  EXPECT_EQ(Lumicraft({"--module", "pic_removemask", "--option", "rect=100,100,40,40", in}).code, 1);
  EXPECT_EQ(Lumicraft({"--module", "pic_removemask", in}).code, 1);
}

}  // namespace
}  // namespace tovu::tools::picture

// The conversion modules driven headless, as scripts use them; results
// read back through libvips.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"
#include "tools/picture/picture_modules.h"
#include "tools/picture/picture_support.h"
#include "tools/picture/testing/picture_fixtures.h"

namespace tovu::tools::picture {
namespace {

using namespace testing;
using tovu::testing::MakeScratchDir;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;

using Outcome = HeadlessOutcome;

// Runs Pixmorph's modules in-process through the headless runner with exactly the arguments a
// script would pass, capturing the exit code, the printed lines and the output paths.
Outcome Pixmorph(std::vector<std::string> args) {
  return RunHeadlessCaptured(PixmorphProgram(), args);
}

class PixmorphTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch directory, so output names and the file count below see only
  // that test's files.
  void SetUp() override { dir_ = MakeScratchDir("pixmorph"); }
  std::string dir_;
};

TEST_F(PixmorphTest, ConvertsBetweenFormatsKeepingPixels) {
  const std::string in = dir_ + "/half clear.png";
  ASSERT_TRUE(WritePicture(PhotoPixels(120, 80, /*alpha=*/true), in));
  // Each target format is paired with the libvips loader expected to read the result back (bmp and
  // ico come back through magickload); lossy formats are compared with a tolerance of 40 per
  // channel, lossless ones exactly.
  struct Case {
    const char* format;
    const char* loader;
    bool lossy;
  } cases[] = {{"jpg", "jpegload", true}, {"png", "pngload", false}, {"webp", "webpload", true},
               {"tiff", "tiffload", false}, {"gif", "gifload", true}, {"bmp", "magickload", false},
               {"avif", "heifload", true}, {"ico", "magickload", false}};
  const Pixels source = ReadPicture(in);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Outcome r = Pixmorph({"--module", "pic_formatconvert", "--option", std::string("format=") + c.format,
                          "--option", "background=#ff0000", in});
    std::string why;
    // Where this machine cannot write the format, the module must fail with code 1 and its first
    // line must contain the reason CanWrite gave, so the case is checked rather than skipped.
    if (!CanWrite(c.format, &why)) {
      // Said plainly, with the package to install.
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.lines.at(0).find(why), std::string::npos) << r.lines.at(0);
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
    const std::string out = r.Outputs(0).at(0);
    // Output is the input's stem, then "_转换", then the new suffix, beside the input; the space in
    // the name must survive.
    EXPECT_EQ(out, dir_ + "/half clear_转换." + c.format);
    std::string loader;
    Pixels got = ReadPicture(out, &loader);
    EXPECT_EQ(loader, c.loader);
    ASSERT_EQ(got.width, 120);
    ASSERT_EQ(got.height, 80);
    // The opaque half keeps its colours.
    const uint32_t want = source.rgb(90, 40), have = got.rgb(90, 40);
    const int tolerance = c.lossy ? 40 : 0;
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(static_cast<int>((have >> shift) & 0xff), static_cast<int>((want >> shift) & 0xff),
                  tolerance);
    // Formats without transparency get the background colour under it.
    if (std::string(c.format) == "jpg") {
      // (10, 40) is in the transparent left half; jpg has no alpha, so the #ff0000 background must
      // show there: red above 200, green below 60.
      EXPECT_GT(static_cast<int>(got.at(10, 40)[0]), 200);
      EXPECT_LT(static_cast<int>(got.at(10, 40)[1]), 60);
    }
    if (std::string(c.format) == "png") {
      // PNG keeps alpha, so the transparent pixel stays at alpha 0 and the background colour is
      // not painted under it.
      EXPECT_EQ(got.at(10, 40)[3], 0);
    }
  }
}

TEST_F(PixmorphTest, TurnsUprightAndKeepsMetadataOnlyWhenAsked) {
  const std::string in = dir_ + "/turned.jpg";
  // A 60 x 40 picture tagged with orientation 6 must come out 40 x 60 after conversion.
  ASSERT_TRUE(WritePicture(SolidPixels(60, 40, 0x2080c0), in, /*orientation=*/6));
  Outcome r = Pixmorph({"--module", "pic_formatconvert", "--option", "format=png", in});
  ASSERT_EQ(r.code, 0) << r.err;
  Pixels got = ReadPicture(r.Outputs(0).at(0));
  EXPECT_EQ(got.width, 40);  // shown upright: turned by 90°
  EXPECT_EQ(got.height, 60);
  // Metadata is dropped unless asked for.
  EXPECT_FALSE(HasExif(r.Outputs(0).at(0)));

  r = Pixmorph({"--module", "pic_formatconvert", "--option", "format=jpg", "--option", "metadata=yes", in});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(HasExif(r.Outputs(0).at(0)));
  // ReadPicture does no turning, so width 40 means the stored pixels are already upright even
  // though EXIF is now kept.
  EXPECT_EQ(ReadPicture(r.Outputs(0).at(0)).width, 40);  // not turned twice
}

TEST_F(PixmorphTest, HeicEveryPictureOfAFile) {
  const std::string in = dir_ + "/two.heic";
  Pixels p = SolidPixels(64, 48, 0x2060a0);
  FillRect(&p, 0, 0, 16, 16, 0xffffff);
  if (!WritePicture(p, in, 0, /*pages=*/2)) {
    // No HEVC encoder: the same container with AV1 inside.
    ASSERT_TRUE(WritePicture(p, dir_ + "/two.avif", 0, 2)) << "no HEIF encoder at all";
    // The AVIF-coded file is given the .heic name so the output names and module match the HEVC
    // case.
    ASSERT_EQ(std::rename((dir_ + "/two.avif").c_str(), in.c_str()), 0);
  }
  Outcome r = Pixmorph({"--module", "heic2pic", in});
  ASSERT_EQ(r.code, 0) << r.err << (r.lines.empty() ? "" : r.lines[0]);
  auto outs = r.Outputs(0);
  ASSERT_EQ(outs.size(), 2u);
  // Each picture in the file becomes its own output, numbered from 1, jpg by default.
  EXPECT_EQ(outs[0], dir_ + "/two_转换_1.jpg");
  EXPECT_EQ(outs[1], dir_ + "/two_转换_2.jpg");
  std::string loader;
  Pixels got = ReadPicture(outs[1], &loader);
  EXPECT_EQ(loader, "jpegload");
  EXPECT_EQ(got.width, 64);
  EXPECT_EQ(got.height, 48);
  // (4, 4) lies in the white 16 x 16 corner; (40, 30) lies in the 0x2060a0 background, whose red
  // is 0x20.
  EXPECT_GT(got.at(4, 4)[0], 200);  // the white corner is where it was
  EXPECT_LT(got.at(40, 30)[0], 80);

  r = Pixmorph({"--module", "heic2pic", "--option", "format=png", in});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string png_loader;
  ReadPicture(r.Outputs(0).at(0), &png_loader);
  EXPECT_EQ(png_loader, "pngload");
}

TEST_F(PixmorphTest, BadInputsFailTheirFileOnly) {
  const std::string good = dir_ + "/good.png", damaged = dir_ + "/damaged.png",
                    text = dir_ + "/notes.png";
  ASSERT_TRUE(WritePicture(SolidPixels(30, 30, 0x808080), good));
  std::string bytes = tovu::testing::ReadFile(good);
  // The first 60 bytes of a real PNG followed by 200 'x' bytes: it starts like a PNG but cannot be
  // decoded.
  ASSERT_TRUE(WriteFile(damaged, bytes.substr(0, 60) + std::string(200, 'x')));
  ASSERT_TRUE(WriteFile(text, "just words, not a picture\n"));
  Outcome r = Pixmorph({"--module", "pic_formatconvert", "--option", "format=jpg", good, damaged, text});
  // One failed file makes the exit code 1, yet every file still gets its own line, in input order,
  // starting "ok\t" or "failed\t" plus its path.
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0].rfind("ok\t", 0), 0u) << r.lines[0];
  EXPECT_EQ(r.lines[1].rfind("failed\t" + damaged, 0), 0u) << r.lines[1];
  EXPECT_EQ(r.lines[2].rfind("failed\t" + text, 0), 0u) << r.lines[2];
  // Only the good file left an output; no temporary files stay behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  // Four regular files: the three inputs plus the jpg made from good.png.
  EXPECT_EQ(files, 4);

  // A PNG is not a HEIF file, whatever its name says.
  const std::string fake = dir_ + "/fake.heic";
  ASSERT_TRUE(WriteFile(fake, bytes));
  r = Pixmorph({"--module", "heic2pic", fake});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lines.at(0).rfind("failed\t", 0), 0u);

  // An unreadable background colour fails the file with code 1, while an unknown format value or
  // an unknown option name is rejected with code 2.
  EXPECT_EQ(Pixmorph({"--module", "pic_formatconvert", "--option", "format=jpg", "--option",
                      "background=sky", good})
                .code,
            1);
  EXPECT_EQ(Pixmorph({"--module", "pic_formatconvert", "--option", "format=xcf", good}).code, 2);
  EXPECT_EQ(Pixmorph({"--module", "pic_formatconvert", "--option", "colour=red", good}).code, 2);
}

}  // namespace
}  // namespace tovu::tools::picture

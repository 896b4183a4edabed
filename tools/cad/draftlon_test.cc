// The CAD program's modules headless, on a DXF drawing written by the test.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <poppler.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/hermetic.h"
#include "tools/cad/cad_modules.h"
#include "tools/frame/headless.h"
#include "tools/frame/testing/headless_outcome.h"

namespace tovu::tools::cad {
namespace {

namespace fs = std::filesystem;
using tovu::testing::MakeScratchDir;
using tovu::testing::SplitLines;
using tovu::testing::WriteFile;

using Outcome = HeadlessOutcome;

// Builds a fresh program for each call and runs it headless, returning the exit code and the
// captured lines.
Outcome Draftlon(std::vector<std::string> args) {
  return RunHeadlessCaptured(DraftlonProgram(), args);
}

// A line across a circle, in the entities-only form of DXF.
constexpr char kDrawing[] =
    "999\nmade by the test\n0\nSECTION\n2\nENTITIES\n"
    "0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n30\n0.0\n11\n100.0\n21\n50.0\n31\n0.0\n"
    "0\nCIRCLE\n8\n0\n10\n50.0\n20\n25.0\n30\n0.0\n40\n20.0\n"
    "0\nENDSEC\n0\nEOF\n";

// Pixels clearly off white in a PNG or JPEG file.
int DarkPixels(const std::string& path, int* width = nullptr) {
  // Returns -1 when the picture cannot be loaded, so the caller's greater-than checks fail.
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pb) return -1;
  int dark = 0;
  // The channel count comes from the file, so 3-channel JPEG and 4-channel PNG are both indexed
  // correctly.
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
      const guchar* p = px + y * stride + x * n;
      if (p[0] + p[1] + p[2] < 3 * 235) ++dark;  // hairlines draw light grey
    }
  if (width) *width = gdk_pixbuf_get_width(pb);
  g_object_unref(pb);
  return dark;
}

int PdfPages(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Returns -1 for an unreadable PDF, so the page-count check fails.
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, nullptr);
  g_free(uri);
  if (!doc) return -1;
  int pages = poppler_document_get_n_pages(doc);
  g_object_unref(doc);
  return pages;
}

TEST(DraftlonTest, DxfBecomesAPdfAndPictures) {
  const std::string dir = MakeScratchDir("dxf");
  const std::string dxf = dir + "/floor plan.dxf";
  ASSERT_TRUE(WriteFile(dxf, kDrawing));
  // modules[1] is cad2pdf; a missing office suite fails this test rather than skipping it.
  if (DraftlonProgram().modules[1].missing_runtime() != "") GTEST_FAIL() << "soffice is not installed";

  Outcome r = Draftlon({"--module", "cad2pdf", dxf});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  // The result lands in the input's folder and keeps the space in the name.
  EXPECT_EQ(r.Outputs(0).at(0), dir + "/floor plan_转PDF.pdf");
  EXPECT_EQ(PdfPages(r.Outputs(0).at(0)), 1);

  // At 72 dpi one page point is one pixel.
  r = Draftlon({"--module", "cad2pic", "--option", "format=jpg", "--option", "dpi=72", dxf});
  ASSERT_EQ(r.code, 0) << r.lines.at(0);
  const std::string picture = r.Outputs(0).at(0);
  EXPECT_EQ(picture, dir + "/floor plan_转图片_1.jpg");
  int width = 0;
  EXPECT_GT(DarkPixels(picture, &width), 50);  // the line and the circle are drawn
  EXPECT_GT(width, 100);
}

TEST(DraftlonTest, OtherFormatsAndModulesSayWhatWorks) {
  const std::string dir = MakeScratchDir("cad-refused");
  const std::string dwg = dir + "/house.dwg", dwf = dir + "/house.dwf", text = dir + "/notes.dxf";
  // A DWG-like header padded with filler bytes; RefusalFor looks only at the first three bytes.
  ASSERT_TRUE(WriteFile(dwg, std::string("AC1032\0\0\0\0", 10) + std::string(100, '\x01')));
  ASSERT_TRUE(WriteFile(dwf, "(DWF V06.00)PK"));
  // A .dxf name over plain text, so the refusal has to come from the content rather than the
  // extension.
  ASSERT_TRUE(WriteFile(text, "just some notes\n"));
  // Every input fails, so there is one line per input and exit code 1.
  Outcome r = Draftlon({"--module", "cad2pdf", dwg, dwf, text});
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_NE(r.lines[0].find("DWG 图纸无法转换"), std::string::npos) << r.lines[0];
  // The DWG refusal carries kOnlyDxf's advice to save the drawing as DXF.
  EXPECT_NE(r.lines[0].find("另存为 DXF"), std::string::npos) << r.lines[0];
  EXPECT_NE(r.lines[1].find("DWF 图纸无法转换"), std::string::npos) << r.lines[1];
  EXPECT_NE(r.lines[2].find("不是DXF图纸"), std::string::npos) << r.lines[2];

  const ToolProgram program = DraftlonProgram();
  for (const char* id : {"cad_versionconvert", "pdf2cad", "dwg2dxf_dxf2dwg", "cad2dwf"}) {
    SCOPED_TRACE(id);
    const ModuleSpec* m = FindModule(program, id);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->notice.find("这个桌面上无法"), std::string::npos);
    // Unsupported modules fail any file, so the DWG input serves here too.
    r = Draftlon({"--module", id, dwg});
    EXPECT_EQ(r.code, 1);
    // UnsupportedModule fails with its notice sentence, so that sentence appears in the line.
    EXPECT_NE(r.lines.at(0).find(m->notice), std::string::npos) << r.lines[0];
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 3);  // the inputs only
}

TEST(DraftlonTest, WithoutTheOfficeSuiteThePackageIsNamed) {
  const std::string dir = MakeScratchDir("no-office");
  const std::string dxf = dir + "/plan.dxf";
  ASSERT_TRUE(WriteFile(dxf, kDrawing));
  // Saved first, so later tests in the same process find the office suite again.
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  // An empty folder as PATH hides every program, the office suite included.
  setenv("PATH", MakeScratchDir("empty-path").c_str(), 1);
  Outcome r = Draftlon({"--module", "cad2pic", dxf});
  // Restored before the checks, so a failed expectation cannot leave PATH broken.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.lines.at(0).find("libreoffice-draw-nogui"), std::string::npos) << r.lines[0];
}

}  // namespace
}  // namespace tovu::tools::cad

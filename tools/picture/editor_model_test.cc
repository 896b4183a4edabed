// The capture editor's drawing model without a window: shapes rendered by
// Cairo and checked by their pixels, undo/redo and crop, saving, and which
// starts open the editor.
#include "tools/picture/editor_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/hermetic.h"
#include "tools/picture/testing/picture_fixtures.h"

namespace tovu::tools::picture {
namespace {

using tovu::testing::MakeScratchDir;
using tovu::testing::ReadFile;

constexpr uint32_t kRed = 0xe53935;
constexpr uint32_t kWhite = 0xffffff;

// Lets a unique_ptr own one Cairo surface reference, so both the pictures made here and the
// references Render() hands back are released with cairo_surface_destroy when they go out of
// scope.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// An ARGB32 surface of w×h painted fully opaque with rgb, split into 0..1 channels: 0xe53935
// becomes 229/255, 57/255, 53/255, so every pixel reads back as 0xff000000 | rgb.
Surface Solid(int w, int h, uint32_t rgb) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  cairo_t* cr = cairo_create(s.get());
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

// 0xAARRGGBB as Cairo stores it (premultiplied).
uint32_t Argb(cairo_surface_t* s, int x, int y) {
  // Cairo may still hold drawing that is not yet in the buffer, so it must be flushed before the
  // raw bytes are read.
  cairo_surface_flush(s);
  uint32_t p;
  // Rows are stride bytes apart, which can be more than width*4. ARGB32 is stored as one
  // native-endian 32-bit word per pixel, so copying it into a uint32_t gives 0xAARRGGBB whatever
  // the byte order.
  std::memcpy(&p, cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4, 4);
  return p;
}
// Alpha is dropped; because channels are premultiplied, the result equals the 0xRRGGBB colour only
// for opaque pixels, which all of these tests draw on.
uint32_t Rgb(cairo_surface_t* s, int x, int y) { return Argb(s, x, y) & 0xffffff; }

// Counts the pixels in the half-open box [x0, x1) × [y0, y1) whose colour is not rgb; 0 means the
// box is untouched.
int CountNot(cairo_surface_t* s, uint32_t rgb, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += Rgb(s, x, y) != rgb;
  return n;
}

Shape Make(ShapeKind kind, std::vector<EditorPoint> points, double width = 4) {
  Shape s;
  s.kind = kind;
  s.points = std::move(points);
  s.width = width;
  s.colour = kRed;
  return s;
}

struct Probe {
  int x, y;
  bool drawn;  // the shape's colour there, else the picture's white
};

struct ShapeCase {
  const char* name;
  Shape shape;
  std::vector<Probe> probes;
};

TEST(EditorModelTest, ShapesAreDrawnWherePlaced) {
  // Size 30 is a radius of 15 around (100, 75): (88, 75) is 12 away and (100, 64) is 11 away, both
  // inside; (120, 75) is 20 away, outside.
  Shape marker = Make(ShapeKind::kMarker, {{100, 75}});
  marker.size = 30;
  // The rectangle is an outline of width 4 through its corners, so (20, 60) on the left edge is
  // red and the middle (70, 60) stays white. (23, 23) lies inside the ellipse's box but outside
  // the curve.
  const ShapeCase cases[] = {
      {"rect: outline, not filled", Make(ShapeKind::kRect, {{20, 20}, {120, 100}}),
       {{20, 60, true}, {120, 60, true}, {70, 100, true}, {70, 60, false}, {10, 10, false}}},
      {"rect from its lower right corner", Make(ShapeKind::kRect, {{120, 100}, {20, 20}}),
       {{20, 60, true}, {70, 20, true}, {70, 60, false}}},
      {"ellipse: inside its box", Make(ShapeKind::kEllipse, {{20, 20}, {120, 100}}),
       {{20, 60, true}, {70, 20, true}, {70, 60, false}, {23, 23, false}}},
      {"line", Make(ShapeKind::kLine, {{10, 10}, {190, 140}}),
       {{100, 75, true}, {100, 30, false}}},
      // A bare 4-pixel line does not reach y=78: only the head does.
      {"arrow: head at the end", Make(ShapeKind::kArrow, {{20, 75}, {180, 75}}),
       {{100, 75, true}, {168, 78, true}, {168, 71, true}, {100, 78, false}, {185, 75, false}}},
      {"pen: every point", Make(ShapeKind::kPen, {{10, 10}, {50, 10}, {50, 50}}),
       {{30, 10, true}, {50, 30, true}, {30, 30, false}}},
      {"marker: a disc", marker, {{88, 75, true}, {100, 64, true}, {120, 75, false}}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own white picture and document, so the probes see only that one shape.
    Surface white = Solid(200, 150, kWhite);
    EditorDocument doc(white.get());
    ASSERT_TRUE(doc.Add(c.shape));
    Surface out(doc.Render());
    ASSERT_TRUE(out);
    // No crop was made, so Render() returns the full 200-pixel width.
    ASSERT_EQ(cairo_image_surface_get_width(out.get()), 200);
    for (const Probe& p : c.probes)
      EXPECT_EQ(Rgb(out.get(), p.x, p.y), p.drawn ? kRed : kWhite) << p.x << "," << p.y;
    // The picture itself is never drawn on.
    EXPECT_EQ(CountNot(white.get(), kWhite, 0, 0, 200, 150), 0);
  }
}

TEST(EditorModelTest, TextAndMarkerNumbers) {
  Surface white = Solid(300, 120, kWhite);
  EditorDocument doc(white.get());
  Shape text = Make(ShapeKind::kText, {{10, 10}});
  text.size = 32;
  // A text shape with no text is refused, so nothing is added.
  EXPECT_FALSE(doc.Add(text)) << "empty text";
  text.text = "Tovu 截图";
  ASSERT_TRUE(doc.Add(text));
  Surface out(doc.Render());
  // Glyphs within the line's box, nothing below it.
  EXPECT_GT(CountNot(out.get(), kWhite, 10, 10, 300, 60), 200);
  EXPECT_EQ(CountNot(out.get(), kWhite, 0, 70, 300, 120), 0);

  // The marker's number is left at 0; Add assigns it. shapes()[0] is the text, so the two markers
  // become 1 and 2.
  Shape m = Make(ShapeKind::kMarker, {{50, 90}});
  ASSERT_TRUE(doc.Add(m));
  ASSERT_TRUE(doc.Add(m));
  EXPECT_EQ(doc.shapes()[1].number, 1);
  EXPECT_EQ(doc.shapes()[2].number, 2);
  // Undoing the second marker makes 2 the next number again, so numbering follows only the applied
  // steps.
  doc.Undo();
  EXPECT_EQ(doc.next_marker(), 2);
}

TEST(EditorModelTest, MosaicAveragesBlocksOfWhatIsBelow) {
  // One-pixel black and white checks: every 8x8 block becomes mid grey.
  Surface checks = Solid(64, 48, kWhite);
  cairo_t* cr = cairo_create(checks.get());
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < 48; ++y)
    for (int x = (y & 1); x < 64; x += 2) cairo_rectangle(cr, x, y, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  EditorDocument doc(checks.get());
  // A red line drawn first is averaged in too.
  ASSERT_TRUE(doc.Add(Make(ShapeKind::kLine, {{0, 44}, {64, 44}}, 2)));
  // The corners are given lower-right first. Blocks of 8 over x 0..31 and y 0..47 make 4 × 6
  // blocks.
  Shape mosaic = Make(ShapeKind::kMosaic, {{32, 48}, {0, 0}});
  mosaic.size = 8;
  ASSERT_TRUE(doc.Add(mosaic));
  Surface out(doc.Render());
  // Only rows below 40 are checked for grey, because the block rows 40..47 also hold the red line.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint32_t p = Rgb(out.get(), x, y);
      // Each pixel equals the top-left pixel of its block: (13, 21) must match (8, 16).
      ASSERT_EQ(p, Rgb(out.get(), x / 8 * 8, y / 8 * 8));
      ASSERT_NEAR(static_cast<int>(p & 0xff), 128, 1) << x << "," << y;
    }
  // (3, 44) lies on the line inside the last block row, so that block's red channel stays above
  // its blue.
  const uint32_t tinted = Rgb(out.get(), 3, 44);
  EXPECT_GT((tinted >> 16) & 0xff, tinted & 0xff) << "the line under the mosaic";
  // Outside the area the checks stay.
  EXPECT_NE(Rgb(out.get(), 40, 10), Rgb(out.get(), 41, 10));
  Shape outside = mosaic;
  // (100,100)-(120,120) lies wholly off the 64×48 picture; clipping leaves no area, so Add refuses
  // it.
  outside.points = {{100, 100}, {120, 120}};
  EXPECT_FALSE(doc.Add(outside));
}

TEST(EditorModelTest, UndoRedoAndCrop) {
  Surface white = Solid(200, 150, kWhite);
  EditorDocument doc(white.get());
  EXPECT_FALSE(doc.Undo());
  ASSERT_TRUE(doc.Add(Make(ShapeKind::kRect, {{60, 60}, {100, 100}})));
  // (10,10)-(11,11) spans only 1×1 pixel, below the 2×2 minimum.
  EXPECT_FALSE(doc.Crop({10, 10}, {11, 11})) << "too small";
  // The view becomes x 50..150, y 50..120, so 100×70. The rectangle's left edge at picture x=60
  // lands at x 10 of the render, and y 80 lands at 30.
  ASSERT_TRUE(doc.Crop({50, 50}, {150, 120}));
  Surface out(doc.Render());
  ASSERT_EQ(cairo_image_surface_get_width(out.get()), 100);
  ASSERT_EQ(cairo_image_surface_get_height(out.get()), 70);
  EXPECT_EQ(Rgb(out.get(), 10, 30), kRed) << "picture (60, 80) is now (10, 30)";
  // A second crop stays inside the first.
  ASSERT_TRUE(doc.Crop({0, 0}, {100, 100}));
  EXPECT_EQ(doc.view().x, 50);
  EXPECT_EQ(doc.view().width, 50);
  EXPECT_EQ(doc.view().height, 50);

  // Two undos take back both crops, leaving the rectangle on the full picture.
  ASSERT_TRUE(doc.Undo());
  ASSERT_TRUE(doc.Undo());
  Surface full(doc.Render());
  EXPECT_EQ(cairo_image_surface_get_width(full.get()), 200);
  EXPECT_EQ(Rgb(full.get(), 60, 80), kRed);
  ASSERT_TRUE(doc.Undo());
  Surface bare(doc.Render());
  EXPECT_EQ(CountNot(bare.get(), kWhite, 0, 0, 200, 150), 0);
  // Redo brings the rectangle back; both crops can still be redone.
  ASSERT_TRUE(doc.Redo());
  EXPECT_TRUE(doc.CanRedo());
  // A new step drops the undone crops.
  ASSERT_TRUE(doc.Add(Make(ShapeKind::kLine, {{0, 0}, {10, 10}})));
  EXPECT_FALSE(doc.CanRedo());
  EXPECT_EQ(doc.shapes().size(), 2u);
  EXPECT_EQ(doc.view().width, 200);
}

TEST(EditorModelTest, SavesNewFilesAndReadsThemBack) {
  const std::string dir = MakeScratchDir("editor_save");
  // Half transparent: PNG keeps it, JPEG puts white under it.
  Surface picture = Solid(40, 30, 0x2050a0);
  // CLEAR empties the left 20 columns to alpha 0, while the right half stays opaque 0x2050a0.
  cairo_t* cr = cairo_create(picture.get());
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(cr, 0, 0, 20, 30);
  cairo_fill(cr);
  cairo_destroy(cr);
  // An unrelated shot.png already exists, so saving with stem "shot" as PNG must choose
  // "shot(1).png".
  ASSERT_TRUE(testing::WritePicture(testing::SolidPixels(40, 30, 0x00ff00), dir + "/shot.png"));
  const std::string before = ReadFile(dir + "/shot.png");

  std::string error;
  const std::string png = SaveEditorPicture(picture.get(), dir, "shot", "png", &error);
  ASSERT_EQ(png, dir + "/shot(1).png") << error;
  EXPECT_EQ(ReadFile(dir + "/shot.png"), before) << "the original is never written over";
  Surface back(LoadEditorPicture(png, &error));
  ASSERT_TRUE(back) << error;
  // PNG keeps the alpha: the cleared pixel comes back with alpha 0, and the opaque pixel comes
  // back with its exact ARGB value.
  EXPECT_EQ(Argb(back.get(), 5, 5) >> 24, 0u);
  EXPECT_EQ(Argb(back.get(), 30, 5), 0xff2050a0u);

  const std::string jpg = SaveEditorPicture(picture.get(), dir, "shot", "jpg", &error);
  // No shot.jpg exists yet, so the plain name is used; the clash check looks at the full name,
  // extension included.
  ASSERT_EQ(jpg, dir + "/shot.jpg") << error;
  testing::Pixels pixels = testing::ReadPicture(jpg);
  ASSERT_EQ(pixels.width, 40);
  // The cleared half is saved over white, so its first channel reads near 255; the right half's
  // 0x20 stays below 50.
  EXPECT_GT(pixels.at(5, 5)[0], 245);
  EXPECT_LT(pixels.at(30, 5)[0], 50);

  // A JPEG opens through libvips, an opaque PNG through Cairo without
  // transparency; both save back with their colours.
  Surface from_jpeg(LoadEditorPicture(jpg, &error));
  ASSERT_TRUE(from_jpeg) << error;
  // Byte 1 of ARGB is green; above 245 shows that the white put under the transparent half comes
  // back.
  EXPECT_GT((Argb(from_jpeg.get(), 5, 5) >> 8) & 0xff, 245u);
  // The green picture is opaque, so it loads without transparency; saving it again must keep
  // 0x00ff00, with alpha 255 if the reread file has four bands.
  Surface opaque(LoadEditorPicture(dir + "/shot.png", &error));
  ASSERT_TRUE(opaque) << error;
  const std::string again = SaveEditorPicture(opaque.get(), dir, "again", "png", &error);
  testing::Pixels green = testing::ReadPicture(again);
  ASSERT_EQ(green.width, 40);
  EXPECT_EQ(green.rgb(7, 7), 0x00ff00u);
  if (green.bands == 4) EXPECT_EQ(green.at(7, 7)[3], 255);

  // Only "png" and "jpg" are formats, so "gif" gives an empty path. A folder that does not exist
  // also fails, and the error names it.
  EXPECT_EQ(SaveEditorPicture(picture.get(), dir, "shot", "gif", &error), "");
  EXPECT_EQ(SaveEditorPicture(picture.get(), dir + "/missing", "shot", "png", &error), "");
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  // The file starts with a PNG signature followed by junk, so the load must fail and set an error.
  ASSERT_TRUE(tovu::testing::WriteFile(dir + "/bad.png", "\x89PNG\r\n\x1a\nnot really"));
  EXPECT_FALSE(Surface(LoadEditorPicture(dir + "/bad.png", &error)));
  EXPECT_FALSE(error.empty());
}

TEST(EditorModelTest, OpensOtherFormatsUpright) {
  // Stored left red, right blue, with "turn 90° clockwise to show": upright
  // it is tall, red on top.
  const std::string dir = MakeScratchDir("editor_open");
  testing::Pixels stored = testing::SolidPixels(40, 20, 0x0000ff);
  // The left 20×20 half is red and the rest blue. Turned upright, the picture is 20 wide and 40
  // tall with red at the top.
  testing::FillRect(&stored, 0, 0, 20, 20, 0xff0000);
  for (const char* name : {"/turned.jpg", "/turned.tif"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(testing::WritePicture(stored, dir + name, 6));
    std::string error;
    Surface upright(LoadEditorPicture(dir + name, &error));
    ASSERT_TRUE(upright) << error;
    // The width and height are swapped from the stored 40×20. Red is high at (10, 5) and blue is
    // high at (10, 35), low in the picture.
    ASSERT_EQ(cairo_image_surface_get_width(upright.get()), 20);
    ASSERT_EQ(cairo_image_surface_get_height(upright.get()), 40);
    EXPECT_GT((Argb(upright.get(), 10, 5) >> 16) & 0xff, 200u);
    EXPECT_GT(Argb(upright.get(), 10, 35) & 0xff, 200u);
  }
  std::string error;
  // A file that holds plain text under a .jpg name must fail to load and set an error.
  ASSERT_TRUE(tovu::testing::WriteFile(dir + "/notes.jpg", "plain words"));
  EXPECT_FALSE(Surface(LoadEditorPicture(dir + "/notes.jpg", &error)));
  EXPECT_FALSE(error.empty());
}

TEST(EditorModelTest, CaptureStartsOpenTheEditor) {
  struct Case {
    std::vector<std::string> args;
    std::string picture;
  };
  // The number's last three characters decide: 179, 178 and 183 open the editor, even with a space
  // before them; 184 and 157 do not. The "-l=" value comes back percent-decoded with its trailing
  // "?" dropped, and the order of the arguments does not matter.
  const Case cases[] = {
      {{"-f=100204179", "-l=/tmp/a b.png"}, "/tmp/a b.png"},
      {{"-l=/tmp/x%3Fy.png?", "-f=100204178"}, "/tmp/x?y.png"},
      {{"-f=100204183", "-l=/p.png"}, "/p.png"},
      {{"-f=100204 183", "-l=/p.png"}, "/p.png"},
      {{"-f=100204184", "-l=/p.png"}, ""},  // colour picking, not a capture
      {{"-f=100204157", "-l=/p.png"}, ""},
      {{"-f=100204179"}, ""},
      {{"-l=/p.png"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CapturePictureOf(c.args), c.picture) << c.args[0];
  // Time 0 falls in 1969 or 1970 depending on the local zone, and both start with "19". After the
  // prefix comes YYYYMMDD_HHMMSS, which is 15 bytes.
  EXPECT_EQ(DefaultCaptureStem(0).rfind("截图_19", 0), 0u);
  EXPECT_EQ(DefaultCaptureStem(0).size(), std::string("截图_").size() + 15);
}

}  // namespace
}  // namespace tovu::tools::picture

/*
 * Tests the picture functions on synthetic pictures whose pixels encode their own coordinates, so
 * any misplaced row or column shows as a wrong value. The PNG test reads the encoder's output back
 * through gdk-pixbuf, an independent decoder.
 */
#include "capture/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gtest/gtest.h"

namespace tovu::capture {
namespace {

// Each pixel is opaque with y in the green byte and x in the blue byte, so pixels are distinct
// while w and h stay below 256; no two rows match, which makes scroll offsets unambiguous.
Image Numbered(int w, int h) {
  Image image{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | (y << 8) | x;
  return image;
}

// Decodes with the desktop's own PNG loader, as a picture viewer would.
Image DecodePng(const std::string& png) {
  // The loader is unreferenced on every path; a failed write or close leaves the returned Image
  // empty.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  Image image;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    image.width = gdk_pixbuf_get_width(pb);
    image.height = gdk_pixbuf_get_height(pb);
    // Rows may be padded, so pixels are addressed by rowstride, not width * n.
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* data = gdk_pixbuf_read_pixels(pb);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const guchar* p = data + y * stride + x * n;
        // gdk-pixbuf stores R, G, B(, A) bytes; they are repacked as 0xAARRGGBB, and three-channel
        // data is taken as fully opaque.
        image.pixels.push_back((n == 4 ? uint32_t{p[3]} : 0xFFu) << 24 | p[0] << 16 | p[1] << 8 | p[2]);
      }
  }
  g_object_unref(loader);
  return image;
}

TEST(ImageTest, CropCutsToThePicture) {
  const Image image = Numbered(10, 8);
  // The corners arrive reversed and normalise to {3, 2, 5, 4}.
  Image c = Crop(image, RectFromCorners({8, 6}, {3, 2}));
  ASSERT_EQ(c.width, 5);
  ASSERT_EQ(c.height, 4);
  EXPECT_EQ(c.at(0, 0), image.at(3, 2));
  EXPECT_EQ(c.at(4, 3), image.at(7, 5));
  // Clips to {0, 6, 10, 2}: all columns, last two rows.
  c = Crop(image, Rect{-5, 6, 20, 10});
  EXPECT_EQ(c.width, 10);
  EXPECT_EQ(c.height, 2);
  EXPECT_TRUE(Crop(image, Rect{20, 20, 5, 5}).empty());
}

TEST(ImageTest, EllipseAndPolygonMasks) {
  Image e = MaskEllipse(Numbered(40, 20));
  EXPECT_EQ(e.at(0, 0), 0u);
  EXPECT_EQ(e.at(39, 19), 0u);
  // The centre pixel keeps its original value; the mask only clears.
  EXPECT_EQ(e.at(20, 10), Numbered(40, 20).at(20, 10));
  EXPECT_NE(e.at(1, 10) >> 24, 0u);
  // A triangle: left edge opaque, the top right corner transparent.
  Image t = MaskPolygon(Numbered(20, 20), {{0, 0}, {20, 20}, {0, 20}});
  EXPECT_NE(t.at(1, 18), 0u);
  EXPECT_EQ(t.at(18, 1), 0u);
  // Both spans are inclusive: x 3..9 and y 2..8.
  EXPECT_EQ(BoundsOf({{3, 4}, {9, 2}, {5, 8}}).width, 7);
  EXPECT_EQ(BoundsOf({{3, 4}, {9, 2}, {5, 8}}).height, 7);
}

TEST(ImageTest, ScrollOffsetAndStitching) {
  const Image content = Numbered(16, 90);
  auto view = [&](int top) { return Crop(content, Rect{0, top, 16, 30}); };
  EXPECT_EQ(FindScrollOffset(view(0), view(0)), 0);
  EXPECT_EQ(FindScrollOffset(view(0), view(7)), 7);
  EXPECT_EQ(FindScrollOffset(view(10), view(39)), 29);
  // With tops 0 and 40 the 30-row views share no rows.
  EXPECT_EQ(FindScrollOffset(view(0), view(40)), -1) << "no overlap";
  Image stitched = view(0);
  // Appending rows 30..54 of the content; the next call adds 55..79 (offset 25), the last 80..89
  // (offset 10), for 30 + 25 + 25 + 10 = 90 rows.
  AppendRows(&stitched, view(25), 25);
  AppendRows(&stitched, view(50), FindScrollOffset(view(25), view(50)));
  AppendRows(&stitched, view(60), FindScrollOffset(view(50), view(60)));
  EXPECT_EQ(stitched.height, 90);
  EXPECT_EQ(stitched.pixels, content.pixels);
}

TEST(ImageTest, PngReadsBackExactly) {
  const Image opaque = Numbered(33, 17);
  // 33x17 opaque pixels take the RGB path.
  EXPECT_EQ(DecodePng(EncodePng(opaque)).pixels, opaque.pixels);
  // The mask makes the picture take the RGBA path; cleared pixels are all-zero words and must come
  // back as such.
  const Image masked = MaskEllipse(Numbered(31, 12));
  const Image back = DecodePng(EncodePng(masked));
  ASSERT_EQ(back.width, 31);
  EXPECT_EQ(back.pixels, masked.pixels);
  EXPECT_TRUE(EncodePng(Image{}).empty());
}

}  // namespace
}  // namespace tovu::capture

// The extension label by pixels.
#include "menu_ext/label_icon.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <fontconfig/fontconfig.h>

namespace tovu::menu_ext {
namespace {

// Flushes before reading so that Cairo's pending drawing is in the buffer, then addresses the row
// by stride rather than width, since Cairo may pad rows; the pixel is read as one native 32-bit
// ARGB word.
uint32_t Pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x];
}

// Writes every pixel's word directly, then mark_dirty tells Cairo that the data changed outside
// its own drawing calls.
cairo_surface_t* Icon(int size, uint32_t argb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      reinterpret_cast<uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x] = argb;
  cairo_surface_mark_dirty(s);
  return s;
}

TEST(LabelIconTest, BoxAndTextInTheLowerRight) {
  // An opaque grey base and a fully transparent one: the box must come out opaque over either.
  for (uint32_t base : {0xFF808080u, 0x00000000u}) {
    SCOPED_TRACE(base);
    cairo_surface_t* icon = Icon(48, base);
    LabelGeometry g;
    ASSERT_TRUE(DrawExtensionLabel(icon, "PDF", &g));
    EXPECT_EQ(g.size, 48);
    EXPECT_EQ(g.corner, (2 * 48 / 5) / 3);
    EXPECT_GT(g.width, 0);
    EXPECT_LE(g.width, 46);
    EXPECT_LE(g.height, 46);
    int box = 0, text = 0, changed_outside = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 48; ++x) {
        const uint32_t p = Pixel(icon, x, y);
        // The box's rectangle as the header gives it, from (S-w-2, S-h-2) to (S, S); every pixel
        // outside it must keep the base value.
        const bool inside = x >= 48 - g.width - 2 && y >= 48 - g.height - 2;
        if (!inside) {
          changed_outside += p != base;
          continue;
        }
        // 0xFF01013C is opaque RGB(1,1,60), the header's box colour.
        if (p == 0xFF01013Cu) ++box;
        // Text pixels are opaque with green and blue both at least 200, so antialiased edges fall
        // short; hence the loose bound of more than 10.
        if ((p >> 24) == 0xFF && (p & 0xFF) >= 200 && ((p >> 8) & 0xFF) >= 200) ++text;
      }
    }
    EXPECT_EQ(changed_outside, 0);
    EXPECT_GT(box, g.width * g.height / 4) << "the dark box";
    EXPECT_GT(text, 10) << "the light letters";
    // The lower right corner is inside the opaque box.
    EXPECT_EQ(Pixel(icon, 48 - g.corner, 46) >> 24, 0xFFu);
    cairo_surface_destroy(icon);
  }
}

TEST(LabelIconTest, RefusedCases) {
  // 31 is one below the 32 minimum; the 32-pixel icon with an empty label then tests the label
  // rule alone.
  cairo_surface_t* small = Icon(31, 0xFF808080u);
  EXPECT_FALSE(DrawExtensionLabel(small, "PDF"));
  EXPECT_EQ(Pixel(small, 30, 30), 0xFF808080u);
  cairo_surface_destroy(small);
  cairo_surface_t* icon = Icon(32, 0xFF808080u);
  EXPECT_FALSE(DrawExtensionLabel(icon, ""));
  EXPECT_EQ(Pixel(icon, 31, 31), 0xFF808080u);
  cairo_surface_destroy(icon);
  cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 48, 48);
  EXPECT_FALSE(DrawExtensionLabel(rgb, "PDF"));
  cairo_surface_destroy(rgb);
}

// Cairo and fontconfig keep font caches for the process; freed at the end
// so that the leak check sees only the suite's own allocations.
class FontCaches : public ::testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
}  // namespace tovu::menu_ext

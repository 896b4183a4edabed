/*
 * Builds test pictures as packed 8-bit RGB or RGBA buffers and moves them to and from files with
 * libvips. Each function that calls libvips first goes through Start; the drawing helpers all
 * write through Put, which does no bounds check of its own. Writing can stack copies as pages and
 * tag an EXIF orientation; reading casts whatever libvips decodes to 8-bit bands and can report
 * the loader libvips chose.
 */
#include "tools/picture/testing/picture_fixtures.h"

#include <vips/vips.h>

#include <cmath>

#include "tools/picture/picture_support.h"

namespace tovu::tools::picture::testing {

namespace {

void Start() { tovu::tools::picture::StartVips(); }

void Put(Pixels* p, int x, int y, uint32_t rgb) {
  // Byte offset is (y * width + x) * bands; for a 4-band picture 120 wide, (2, 1) starts at (120 +
  // 2) * 4 = 488.
  uint8_t* d = p->data.data() + (static_cast<size_t>(y) * p->width + x) * p->bands;
  d[0] = (rgb >> 16) & 0xff;
  d[1] = (rgb >> 8) & 0xff;
  d[2] = rgb & 0xff;
  // A 4-band pixel written here is made fully opaque; PhotoPixels clears alpha afterwards where it
  // wants transparency.
  if (p->bands == 4) d[3] = 255;
}

}  // namespace

Pixels PhotoPixels(int width, int height, bool alpha) {
  Pixels p{width, height, alpha ? 4 : 3, {}};
  p.data.resize(static_cast<size_t>(width) * height * p.bands);
  // A fixed seed and a linear congruential step make every call produce the same picture; the
  // noise takes 0 to 15 from the seed's upper bits.
  unsigned seed = 7;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      const int noise = static_cast<int>((seed >> 16) % 16);
      auto clamp = [](double v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      uint32_t r = clamp(120 + 100 * std::sin(x / 17.0) + noise);
      uint32_t g = clamp(120 + 100 * std::cos(y / 13.0) + noise);
      uint32_t b = clamp(120 + 80 * std::sin((x + y) / 23.0) + noise);
      Put(&p, x, y, (r << 16) | (g << 8) | b);
      // Columns left of width / 2 get alpha 0 after Put made them opaque; for width 120 that is
      // columns 0 to 59.
      if (alpha && x < width / 2) p.data[(static_cast<size_t>(y) * width + x) * 4 + 3] = 0;
    }
  return p;
}

Pixels SolidPixels(int width, int height, uint32_t rgb) {
  Pixels p{width, height, 3, {}};
  p.data.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) Put(&p, x, y, rgb);
  return p;
}

void FillCircle(Pixels* p, int cx, int cy, int radius, uint32_t rgb) {
  // Loops are bounded by the picture's edges, so a circle partly outside is clipped.
  for (int y = std::max(0, cy - radius); y < std::min(p->height, cy + radius + 1); ++y)
    for (int x = std::max(0, cx - radius); x < std::min(p->width, cx + radius + 1); ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Put(p, x, y, rgb);
}

void FillRect(Pixels* p, int x0, int y0, int w, int h, uint32_t rgb) {
  for (int y = y0; y < y0 + h && y < p->height; ++y)
    for (int x = x0; x < x0 + w && x < p->width; ++x) Put(p, x, y, rgb);
}

bool WritePicture(const Pixels& pixels, const std::string& path, int orientation, int pages) {
  Start();
  // libvips gets its own copy of the bytes, so the image does not depend on |pixels| staying
  // alive; sRGB tells savers the bands are colour.
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data.data(), pixels.data.size(),
                                                     pixels.width, pixels.height, pixels.bands,
                                                     VIPS_FORMAT_UCHAR);
  if (!image) return false;
  image->Type = VIPS_INTERPRETATION_sRGB;
  if (pages > 1) {
    std::vector<VipsImage*> copies(static_cast<size_t>(pages), image);
    VipsImage* stacked = nullptr;
    // across = 1 puts one copy per row, stacking pages vertically into a picture pages * height
    // tall; the page-height and page-count fields then tell savers where each page ends.
    if (vips_arrayjoin(copies.data(), &stacked, pages, "across", 1, nullptr)) {
      g_object_unref(image);
      return false;
    }
    g_object_unref(image);
    image = stacked;
    VipsImage* copy = nullptr;
    vips_copy(image, &copy, nullptr);
    g_object_unref(image);
    image = copy;
    vips_image_set_int(image, VIPS_META_PAGE_HEIGHT, pixels.height);
    vips_image_set_int(image, VIPS_META_N_PAGES, pages);
  }
  if (orientation) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  bool ok = vips_image_write_to_file(image, path.c_str(), nullptr) == 0;
  g_object_unref(image);
  // Clears libvips' error buffer so a failed write's message does not carry into later calls.
  vips_error_clear();
  return ok;
}

bool WriteTextPicture(const std::string& text, const std::string& path, int dpi) {
  Start();
  VipsImage* mask = nullptr;
  // vips_text gives a one-band mask with bright text on black; inverting makes it dark on white,
  // and the embed adds a 40-pixel margin on every side filled with 255.
  if (vips_text(&mask, text.c_str(), "dpi", dpi, "font", "sans 12", nullptr)) return false;
  // Black text with a white margin.
  VipsImage *inverted = nullptr, *framed = nullptr;
  vips_invert(mask, &inverted, nullptr);
  g_object_unref(mask);
  double white = 255;
  VipsArrayDouble* background = vips_array_double_new(&white, 1);
  vips_embed(inverted, &framed, 40, 40, inverted->Xsize + 80, inverted->Ysize + 80, "extend",
             VIPS_EXTEND_BACKGROUND, "background", background, nullptr);
  vips_area_unref(VIPS_AREA(background));
  g_object_unref(inverted);
  if (!framed) return false;
  bool ok = vips_image_write_to_file(framed, path.c_str(), nullptr) == 0;
  g_object_unref(framed);
  return ok;
}

Pixels ReadPicture(const std::string& path, std::string* loader) {
  Start();
  Pixels out;
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) {
    vips_error_clear();
    return out;
  }
  if (loader) {
    const char* l = nullptr;
    // |loader| is left untouched when libvips records no loader name.
    if (vips_image_get_string(image, VIPS_META_LOADER, &l) == 0 && l) *loader = l;
  }
  VipsImage* cast = nullptr;
  // Casting to unsigned char gives 8 bits per band whatever the decoded format; if the cast or
  // memory write fails, |out| keeps width 0.
  if (vips_cast_uchar(image, &cast, nullptr) == 0) {
    size_t size = 0;
    void* mem = vips_image_write_to_memory(cast, &size);
    if (mem) {
      out.width = cast->Xsize;
      out.height = cast->Ysize;
      out.bands = cast->Bands;
      out.data.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
      g_free(mem);
    }
    g_object_unref(cast);
  }
  g_object_unref(image);
  vips_error_clear();
  return out;
}

bool HasExif(const std::string& path) {
  Start();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) {
    vips_error_clear();
    return false;
  }
  // Only the presence of the EXIF field is checked, not its contents.
  bool has = vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0;
  g_object_unref(image);
  return has;
}

}  // namespace tovu::tools::picture::testing

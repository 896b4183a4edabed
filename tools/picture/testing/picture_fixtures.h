// Test pictures made at test time with libvips, and what libvips reads
// back from results. For the picture programs' tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovu::tools::picture::testing {

// Pixels, row after row, |bands| bytes each (3: RGB, 4: RGBA).
struct Pixels {
  int width = 0;
  int height = 0;
  int bands = 3;
  std::vector<uint8_t> data;
  const uint8_t* at(int x, int y) const {
    return data.data() + (static_cast<size_t>(y) * width + x) * bands;
  }
  // 0xRRGGBB of (x, y).
  uint32_t rgb(int x, int y) const {
    const uint8_t* p = at(x, y);
    return bands >= 3 ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                      : (uint32_t{p[0]} << 16) | (uint32_t{p[0]} << 8) | p[0];
  }
};

// A photo-like picture: smooth colours with a little noise; with |alpha|
// its left half is fully transparent.
Pixels PhotoPixels(int width, int height, bool alpha = false);
// |width| x |height| of one colour 0xRRGGBB.
Pixels SolidPixels(int width, int height, uint32_t rgb);
// Draws a filled circle of |rgb| centred at (cx, cy).
void FillCircle(Pixels* pixels, int cx, int cy, int radius, uint32_t rgb);
// Draws a filled rectangle.
void FillRect(Pixels* pixels, int x, int y, int w, int h, uint32_t rgb);

// Writes |pixels| to |path| in the format its suffix names (libvips'
// savers: .png .jpg .webp .tif .heic .avif ...), with the EXIF orientation
// tag |orientation| when not 0; |pages| copies stacked as pages (HEIF
// keeps them as separate pictures). False when libvips cannot write it here.
bool WritePicture(const Pixels& pixels, const std::string& path, int orientation = 0, int pages = 1);

// Black |text| on white (12 points at |dpi|), drawn by Pango.
bool WriteTextPicture(const std::string& text, const std::string& path, int dpi = 300);

// The picture in |path| as libvips decodes it (no turning); width 0 when it
// cannot be read. |loader| gets libvips' loader name ("jpegload" ...).
Pixels ReadPicture(const std::string& path, std::string* loader = nullptr);

// Whether |path| carries EXIF data.
bool HasExif(const std::string& path);

}  // namespace tovu::tools::picture::testing

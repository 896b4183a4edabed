// Pictures of the capture engine: 32-bit ARGB pixels (alpha in the top
// byte), rows top to bottom, and the operations the modes need.
//
// Contract: pure functions, thread-safe, nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovu::capture {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // width * height, 0xAARRGGBB

  bool empty() const { return width <= 0 || height <= 0; }
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Point {
  int x = 0;
  int y = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// The rectangle spanned by two corners, |b| excluded (a drag from a to b).
Rect RectFromCorners(Point a, Point b);
// |r| cut to the picture; empty when nothing is left.
Rect ClipTo(const Rect& r, int width, int height);

// Copy of |r| of |image| (cut to the picture); opaque.
Image Crop(const Image& image, const Rect& r);
// |image| with every pixel outside the ellipse inscribed in it transparent
// (alpha and colour 0).
Image MaskEllipse(Image image);
// |image| with every pixel whose centre lies outside |polygon| (even-odd
// rule; points relative to the picture) transparent.
Image MaskPolygon(Image image, const std::vector<Point>& polygon);
// Bounding rectangle of |points| (right and bottom edges included).
Rect BoundsOf(const std::vector<Point>& points);

// How far |next| is scrolled down against |previous| (same size): the
// smallest d in 1..height-1 with next rows [0, height-d) equal to previous
// rows [d, height). 0 when the pictures are equal, -1 when no such d exists.
int FindScrollOffset(const Image& previous, const Image& next);
// Appends the last |rows| rows of |frame| to |image| (same width).
void AppendRows(Image* image, const Image& frame, int rows);

// PNG bytes of |image| (8-bit RGB when every pixel is opaque, else RGBA;
// fast compression). Empty for an empty picture.
std::string EncodePng(const Image& image);

}  // namespace tovu::capture

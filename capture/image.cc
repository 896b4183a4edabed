/*
 * Crops, masks, stitches and encodes 0xAARRGGBB pictures stored row by row in one vector. The Rect
 * helpers normalise and clip a selection before Crop copies it. The masks then zero the pixels
 * outside an ellipse or a polygon. FindScrollOffset and AppendRows grow one tall picture from
 * successive frames of a scrolling view, and EncodePng turns any result into PNG bytes through
 * zlib. The functions keep no state between calls.
 */
#include "capture/image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tovu::capture {

// Orders the corners so a drag in any direction gives a non-negative size: corners (8,6) and (3,2)
// give {3, 2, 5, 4}.
Rect RectFromCorners(Point a, Point b) {
  return Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// Clamps both edges instead of origin and size, so a rectangle hanging off any side keeps only its
// visible part. For example {-5, 6, 20, 10} on 10x8 gives {0, 6, 10, 2}, and one wholly outside
// gets width or height 0.
Rect ClipTo(const Rect& r, int width, int height) {
  const int x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
  const int x1 = std::clamp(r.x + r.width, 0, width), y1 = std::clamp(r.y + r.height, 0, height);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Image Crop(const Image& image, const Rect& r) {
  const Rect c = ClipTo(r, image.width, image.height);
  Image out;
  // A selection outside the picture yields a default Image (0x0, no pixels), which callers test
  // with empty().
  if (c.empty()) return out;
  out.width = c.width;
  out.height = c.height;
  out.pixels.resize(static_cast<size_t>(c.width) * c.height);
  for (int y = 0; y < c.height; ++y) {
    // Rows are contiguous, so each clipped row is copied from an offset into the source row; the
    // clipping above keeps c.x + c.width within image.width.
    const uint32_t* src = &image.pixels[static_cast<size_t>(c.y + y) * image.width + c.x];
    uint32_t* dst = &out.pixels[static_cast<size_t>(y) * c.width];
    // Forces alpha to 0xFF, so a crop is opaque whatever alpha the source held.
    for (int x = 0; x < c.width; ++x) dst[x] = src[x] | 0xFF000000u;
  }
  return out;
}

// Tests each pixel centre (hence + 0.5) against the unit circle after scaling by the half sizes.
// For 40x20, pixel (0,0) gives dx = -0.975 and dy = -0.95, a sum of squares above 1, so it is
// zeroed; (1,10) gives 0.856 + 0.0025 and stays.
Image MaskEllipse(Image image) {
  const double rx = image.width / 2.0, ry = image.height / 2.0;
  for (int y = 0; y < image.height; ++y) {
    const double dy = (y + 0.5 - ry) / ry;
    for (int x = 0; x < image.width; ++x) {
      const double dx = (x + 0.5 - rx) / rx;
      if (dx * dx + dy * dy > 1.0) image.pixels[static_cast<size_t>(y) * image.width + x] = 0;
    }
  }
  return image;
}

// Even-odd scanline fill: for each row it collects the x positions where polygon edges cross the
// row's centre line, then toggles inside/outside at each crossing. With fewer than 3 points no
// crossings exist and every pixel is cleared.
Image MaskPolygon(Image image, const std::vector<Point>& polygon) {
  const size_t n = polygon.size();
  std::vector<double> crossings;
  for (int y = 0; y < image.height; ++y) {
    const double py = y + 0.5;
    crossings.clear();
    // Walks edges (polygon[j], polygon[i]) with j trailing i, so the last point closes the polygon
    // back to the first; the n >= 3 guard also keeps n - 1 from being used when n is 0.
    for (size_t i = 0, j = n - 1; n >= 3 && i < n; j = i++) {
      const Point a = polygon[i], b = polygon[j];
      // The strict half-open test skips horizontal edges and counts a vertex exactly on the centre
      // line once. It also guarantees a.y != b.y, so the division below never divides by zero.
      if ((a.y > py) != (b.y > py))
        crossings.push_back(a.x + (py - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
    }
    std::sort(crossings.begin(), crossings.end());
    uint32_t* row = &image.pixels[static_cast<size_t>(y) * image.width];
    size_t k = 0;
    bool inside = false;
    for (int x = 0; x < image.width; ++x) {
      const double px = x + 0.5;
      // A crossing at or left of the pixel centre flips the state. For the triangle
      // (0,0),(20,20),(0,20) at row 1 the crossings are 0 and 1.5, so only pixel 0 stays.
      while (k < crossings.size() && crossings[k] <= px) {
        inside = !inside;
        ++k;
      }
      if (!inside) row[x] = 0;
    }
  }
  return image;
}

// Right and bottom edges are inclusive, hence + 1: x 3..9 and y 2..8 give width 7 and height 7. No
// points give a zero Rect.
Rect BoundsOf(const std::vector<Point>& points) {
  if (points.empty()) return {};
  int x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
  for (const Point& p : points) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

namespace {

// 64-bit multiply-xor hash of one row, used only to rule out row pairs quickly.
uint64_t RowHash(const Image& image, int y) {
  uint64_t h = 1469598103934665603ull;
  const uint32_t* row = &image.pixels[static_cast<size_t>(y) * image.width];
  for (int x = 0; x < image.width; ++x) h = (h ^ row[x]) * 1099511628211ull;
  return h;
}

bool RowsEqual(const Image& a, int ya, const Image& b, int yb) {
  // Compares width * 4 bytes; callers pass pictures of equal width.
  return std::memcmp(&a.pixels[static_cast<size_t>(ya) * a.width],
                     &b.pixels[static_cast<size_t>(yb) * b.width], a.width * 4u) == 0;
}

}  // namespace

// Tries shifts d from 1 upward and returns the first one at which every overlapping row pair
// matches. For 30-row views at content tops 10 and 39, next row i is content row 39 + i and
// previous row i + d is content row 10 + i + d, so d = 29 with one shared row.
int FindScrollOffset(const Image& previous, const Image& next) {
  if (previous.width != next.width || previous.height != next.height || previous.empty())
    return -1;
  // Identical pictures report 0 before any hashing, so an unmoved view appends nothing.
  if (previous.pixels == next.pixels) return 0;
  const int h = previous.height;
  std::vector<uint64_t> a(h), b(h);
  for (int y = 0; y < h; ++y) {
    a[y] = RowHash(previous, y);
    b[y] = RowHash(next, y);
  }
  for (int d = 1; d < h; ++d) {
    bool match = true;
    // Differing hashes prove a row differs; only when all hashes agree is the slower byte
    // comparison run, which guards against hash collisions.
    for (int i = 0; i + d < h && match; ++i) match = b[i] == a[i + d];
    if (!match) continue;
    for (int i = 0; i + d < h && match; ++i) match = RowsEqual(next, i, previous, i + d);
    if (match) return d;
  }
  // Also returned for a shift of h or more, as with tops 0 and 40 on 30-row views.
  return -1;
}

// The image keeps its width and only grows in height. A -1 from FindScrollOffset is clamped to 0
// and appends nothing.
void AppendRows(Image* image, const Image& frame, int rows) {
  rows = std::clamp(rows, 0, frame.height);
  // The new content of a view scrolled down by rows lies in its bottom rows, so copying starts
  // rows before the end of frame.
  const size_t start = static_cast<size_t>(frame.height - rows) * frame.width;
  image->pixels.insert(image->pixels.end(), frame.pixels.begin() + start, frame.pixels.end());
  image->height += rows;
}

namespace {

// Writes v big-endian, the byte order PNG uses for all integers.
void PutU32(std::string* out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out->append(b, 4);
}

// A PNG chunk is length, four-letter type, data and a CRC-32 over type plus data (the length is
// excluded), hence start is taken after the length is written.
void PutChunk(std::string* out, const char* type, const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out->size();
  out->append(type, 4);
  out->append(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out->data() + start), 4 + data.size());
  PutU32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string EncodePng(const Image& image) {
  if (image.empty()) return {};
  // Drops the alpha channel when every pixel is opaque, as after Crop; any masked pixel keeps the
  // picture RGBA.
  const bool opaque = std::all_of(image.pixels.begin(), image.pixels.end(),
                                  [](uint32_t p) { return (p >> 24) == 0xFF; });
  const int channels = opaque ? 3 : 4;
  const size_t stride = static_cast<size_t>(image.width) * channels;
  // Each row uses the "up" filter: screens repeat rows a lot.
  std::string raw;
  raw.resize((stride + 1) * image.height);
  // prev starts as zeros, so the first row's difference equals its raw bytes.
  std::vector<uint8_t> prev(stride, 0), cur(stride);
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* row = &image.pixels[static_cast<size_t>(y) * image.width];
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = row[x];
      uint8_t* c = &cur[static_cast<size_t>(x) * channels];
      c[0] = static_cast<uint8_t>(p >> 16);
      c[1] = static_cast<uint8_t>(p >> 8);
      c[2] = static_cast<uint8_t>(p);
      if (channels == 4) c[3] = static_cast<uint8_t>(p >> 24);
    }
    char* out = &raw[(stride + 1) * y];
    // Filter type byte of the row; each filtered row takes stride + 1 bytes.
    out[0] = 2;
    // The uint8_t subtraction wraps modulo 256, which is exactly how the decoder reverses the
    // filter by adding the row above.
    for (size_t i = 0; i < stride; ++i) out[1 + i] = static_cast<char>(cur[i] - prev[i]);
    prev.swap(cur);
  }
  uLongf size = compressBound(raw.size());
  std::string compressed(size, '\0');
  // Level 1 trades size for speed; on failure the result is empty, as for an empty picture.
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1) != Z_OK)
    return {};
  compressed.resize(size);

  // The fixed eight-byte PNG signature.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutU32(&header, static_cast<uint32_t>(image.width));
  PutU32(&header, static_cast<uint32_t>(image.height));
  header += static_cast<char>(8);
  // Bit depth 8 and colour type 2 (RGB) or 6 (RGBA); the three zeros select the default
  // compression, filtering and no interlacing.
  header += static_cast<char>(opaque ? 2 : 6);
  header.append(3, '\0');
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", compressed);
  // All image data goes into one IDAT chunk; IEND carries no data.
  PutChunk(&png, "IEND", {});
  return png;
}

}  // namespace tovu::capture

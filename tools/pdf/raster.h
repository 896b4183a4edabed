// Pictures in and out of the PDF programs: decoded pixels written as PNG
// (Cairo), pictures read into Cairo surfaces (gdk-pixbuf), and PDF pages
// drawn by poppler.
//
// Thread: any thread; the objects made are owned by the caller and used on
// one thread at a time. Nothing throws.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovu::tools::pdf {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// 8-bit RGB pixels, row after row without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// Writes |image| to |path| as PNG; false when it cannot be written (errno
// is set by the failing call where there is one).
bool WritePng(const RgbImage& image, const std::string& path);

// Writes |surface| (RGB24 or ARGB32) to |path| as PNG or, with |jpeg|, as
// JPEG at |quality| (1..100; alpha dropped on white).
bool WriteSurface(cairo_surface_t* surface, const std::string& path, bool jpeg, int quality);

// The picture in |path| (any format gdk-pixbuf reads: PNG, JPEG, BMP, GIF,
// TIFF, WebP ...) as an ARGB32 surface, turned as its EXIF orientation
// says (|turned|, when given, tells whether it was); null with |error| in
// plain words when it cannot be read.
Surface LoadPicture(const std::string& path, std::string* error, bool* turned = nullptr);

}  // namespace tovu::tools::pdf

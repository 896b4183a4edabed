/*
 * Moves pixels between packed RGB buffers, Cairo image surfaces and picture files. WritePng packs
 * RGB triples into an RGB24 surface and hands it to WritePngSurface, which streams Cairo's PNG
 * encoder through WriteToFile into a stdio file. WriteSurface either takes that same PNG path or
 * copies the surface into a gdk-pixbuf RGB buffer for JPEG output. LoadPicture goes the other way:
 * it decodes with gdk-pixbuf, applies the EXIF orientation and premultiplies into a Cairo surface.
 * Direct pixel access is preceded by cairo_surface_flush, and writes into a surface are followed
 * by cairo_surface_mark_dirty so Cairo sees them.
 */
#include "tools/pdf/raster.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

namespace tovu::tools::pdf {

namespace {

// Cairo's write callback, whose closure is the FILE* opened by WritePngSurface; a short fwrite
// returns a write error, which makes Cairo abandon the PNG.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// Returns true only when both the encode and fclose succeed; fclose runs even after a failed
// encode so the handle is released, and a failed final flush at close also counts as failure.
bool WritePngSurface(cairo_surface_t* surface, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, WriteToFile, f);
  bool closed = std::fclose(f) == 0;
  return status == CAIRO_STATUS_SUCCESS && closed;
}

}  // namespace

bool WritePng(const RgbImage& image, const std::string& path) {
  // RGB24 keeps each pixel in a 32-bit word 0x00RRGGBB with the top byte unused; an invalid or too
  // large size leaves the surface in an error status, caught on the next line.
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const uint8_t* in = image.rgb.data();
  for (int y = 0; y < image.height; ++y) {
    // Surface rows are stride bytes apart, which can exceed width * 4, so each row start is
    // computed from y; the input has no padding, so in simply advances 3 bytes per pixel, e.g.
    // bytes 12 34 56 become 0x00123456.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < image.width; ++x, in += 3)
      row[x] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  }
  cairo_surface_mark_dirty(surface.get());
  return WritePngSurface(surface.get(), path);
}

// JPEG has no alpha, so the pixbuf is made without an alpha channel and every pixel is flattened
// onto white.
bool WriteSurface(cairo_surface_t* surface, const std::string& path, bool jpeg, int quality) {
  if (!jpeg) return WritePngSurface(surface, path);
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (!pixbuf) return false;
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  const int out_stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    guchar* o = out + static_cast<ptrdiff_t>(y) * out_stride;
    for (int x = 0; x < w; ++x, o += 3) {
      uint32_t p = row[x];
      // Premultiplied on white: colour + (255 - alpha).
      uint32_t white = alpha ? 255 - (p >> 24) : 0;
      // Premultiplied colour never exceeds alpha, so colour + (255 - alpha) stays within a byte:
      // ARGB32 0x80400000 (alpha 128, red 64) gives white 127 and output 191, 127, 127. For RGB24
      // the unused top byte is ignored because white stays 0.
      o[0] = static_cast<guchar>(((p >> 16) & 0xff) + white);
      o[1] = static_cast<guchar>(((p >> 8) & 0xff) + white);
      o[2] = static_cast<guchar>((p & 0xff) + white);
    }
  }
  // Quality goes to gdk-pixbuf's JPEG saver as a decimal string option; the final nullptr ends the
  // key/value list, and the null GError argument discards the failure reason.
  const std::string q = std::to_string(quality);
  gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", q.c_str(), nullptr);
  g_object_unref(pixbuf);
  return ok;
}

// error must be non-null because it is written on every failure; turned may be null.
Surface LoadPicture(const std::string& path, std::string* error, bool* turned) {
  GError* gerror = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &gerror);
  if (!loaded) {
    *error = "无法读取图片 " + path + (gerror ? std::string("（") + gerror->message + "）" : "");
    if (gerror) g_error_free(gerror);
    return nullptr;
  }
  const char* orientation = gdk_pixbuf_get_option(loaded, "orientation");
  // The option carries the EXIF orientation value as text, where "1" means upright; a missing tag
  // or "1" reports not turned.
  if (turned) *turned = orientation && std::string(orientation) != "1";
  // The call returns a new reference, either to a turned copy or to the same pixbuf, so dropping
  // loaded right after keeps exactly one reference alive.
  GdkPixbuf* pixbuf = gdk_pixbuf_apply_embedded_orientation(loaded);
  g_object_unref(loaded);
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool has_alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  // Opaque pictures get RGB24 and pictures with alpha get ARGB32. The check below rejects a failed
  // surface and any pixbuf that does not have 8 bits per sample and at least 3 channels.
  Surface surface(cairo_image_surface_create(has_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) {
    g_object_unref(pixbuf);
    *error = "图片太大或格式不支持：" + path;
    return nullptr;
  }
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int in_stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < h; ++y) {
    const guchar* in = pixels + static_cast<ptrdiff_t>(y) * in_stride;
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    // ARGB32 wants premultiplied colour, so each channel is scaled by a/255 with rounding: c 200
    // at a 128 gives 25727 / 255 = 100. When a is 255 the colour is unchanged.
    for (int x = 0; x < w; ++x, in += channels) {
      uint32_t a = has_alpha ? in[3] : 255;
      auto pre = [a](guchar c) { return static_cast<uint32_t>((c * a + 127) / 255); };
      row[x] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  g_object_unref(pixbuf);
  return surface;
}

}  // namespace tovu::tools::pdf

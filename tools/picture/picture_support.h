// The picture programs' common steps on libvips: starting the library,
// loading an input (turned upright), writing an output in a chosen format
// through the job, and libvips' errors as results.
//
// Thread: any worker thread. libvips is started once per process (the first
// call of any function here starts it); an Image is used by one thread at a
// time. Nothing throws.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/frame/job.h"
#include "tools/frame/module.h"

namespace tovu::tools::picture {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

// Starts libvips once; false when it cannot start (then every load fails).
bool StartVips();

// libvips' error text since the last call (and clears it).
std::string TakeVipsError();

// The picture in |path|, |page| of a file with several (HEIF, GIF, TIFF),
// turned as its orientation tag says; null with |failure| set (unreadable,
// not a picture libvips reads, damaged). Decoding happens lazily: errors in
// the pixel data show when the image is written.
Image LoadPicture(const std::string& path, ItemResult* failure, int page = 0);

// The window's picture of |path| to paint on: upright, fitted in
// |max_width| x |max_height| (never enlarged), transparency on white, with
// the picture's own upright size. A PreviewFunction (the time is unused).
PreviewPicture PicturePreview(const std::string& path, double seconds, int max_width, int max_height);

// Number of pictures in a loaded file (1 for most formats).
int PictureCount(VipsImage* image);

// Output formats by their headless names.
struct SaveOptions {
  std::string format = "png";   // jpg png webp bmp tiff gif avif ico
  int quality = 90;             // 1..100 for lossy formats
  double background[3] = {255, 255, 255};  // under transparency, for formats without it
  bool keep_metadata = false;
};

// Headless names of the formats this machine's libvips can write, in the
// order the window shows them.
std::vector<std::string> WritableFormats();
// Whether |format| can be written here; when not, |why| says which package
// is missing.
bool CanWrite(const std::string& format, std::string* why);
// The file extension for a format ("jpg" -> ".jpg").
std::string ExtensionOf(const std::string& format);
// The format to keep for a picture read from |path|: its own when libvips
// writes it back in the same form (jpg, png, webp, tiff), else png.
std::string SameFormatAs(const std::string& path);

// |image| encoded in |options| into bytes; false with |failure| set.
// Watches the job's cancel flag while the pixels are computed.
bool Encode(VipsImage* image, const SaveOptions& options, const Job& job, std::string* bytes,
            ItemResult* failure);

// Writes |bytes| to a new output "<stem><ext>" of the job; false with
// |failure| set.
bool WriteOutput(Job& job, const std::string& stem, const std::string& ext,
                 const std::string& bytes, ItemResult* failure);

// Encode + WriteOutput.
bool SaveOutput(VipsImage* image, const SaveOptions& options, Job& job, const std::string& stem,
                ItemResult* failure);

// "#rrggbb", "rrggbb" or a name (white, black, blue, red) as 0..255
// channels; false when it is none of these.
bool ParseColour(const std::string& text, double rgb[3]);

// |image| as 8-bit sRGB with 3 bands, or 4 with |keep_alpha| and an alpha
// band (flattened on |background| otherwise).
Image ToSrgb8(VipsImage* image, bool keep_alpha, const double background[3]);

// Size in bytes of |path|; -1 when it cannot be read.
long long FileSize(const std::string& path);
std::string Kilobytes(long long bytes);

// A failed result for |path| after a libvips call failed: the library's
// words, and whether it was cancelled.
ItemResult VipsFailure(const std::string& path, const Job& job);

}  // namespace tovu::tools::picture

/*
 * Wraps libvips for the picture tools: starting the library, loading an input turned upright,
 * making a preview, choosing and checking output formats, encoding, and writing the bytes as a job
 * output. LoadPicture and PicturePreview both begin by calling StartVips. Encode calls CanWrite,
 * then ToSrgb8, then ties the image to the job's cancel flag before the saver runs. SaveOutput
 * chains Encode into WriteOutput. libvips keeps an error buffer shared across calls, so every
 * failing path either moves its text into an ItemResult through TakeVipsError or clears it, and no
 * stale text reaches a later message.
 */
#include "tools/picture/picture_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/frame/safe_output.h"

namespace tovu::tools::picture {

namespace {

// StartVips runs first because the operation types are registered by vips_init. vips_type_find
// returns 0 for a name that is not registered, so a saver missing from this build reads as false.
bool HasOperation(const char* name) { return StartVips() && vips_type_find("VipsOperation", name) != 0; }

// Whether libheif here has an AV1 encoder: only a try tells.
bool CanWriteAvif() {
  // The static lambda runs once per process. C++ makes this initialisation thread-safe, and later
  // calls reuse the cached answer without encoding again.
  static bool can = [] {
    if (!HasOperation("heifsave_buffer")) return false;
    VipsImage* tiny = nullptr;
    // A 16 x 16, 3-band black image is the smallest thing to try encoding; if even creating it
    // fails, AVIF is reported as not writable.
    if (vips_black(&tiny, 16, 16, "bands", 3, nullptr)) return false;
    // Owning the trial image means it is unreffed on both the success and the failure return.
    Image owned(tiny);
    void* buf = nullptr;
    size_t len = 0;
    bool ok = vips_heifsave_buffer(tiny, &buf, &len, "compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1,
                                   nullptr) == 0;
    // The trial buffer is freed and the error buffer cleared whatever the outcome, so a failed try
    // leaves no text for the next TakeVipsError.
    g_free(buf);
    vips_error_clear();
    return ok;
  }();
  return can;
}

// Holds a refcounted libvips double array for one call and drops its reference when the scope
// ends, including on an early return.
struct VipsArray {
  explicit VipsArray(const double* v, int n) : array(vips_array_double_new(v, n)) {}
  ~VipsArray() { vips_area_unref(VIPS_AREA(array)); }
  VipsArrayDouble* array;
};

// libvips emits "eval" repeatedly while pixels are computed. Setting the kill flag makes the
// computation, and so the save driving it, fail. The Job must outlive that computation because
// only its address is stored. The unary + turns the capture-less lambda into the plain function
// pointer G_CALLBACK needs.
void WatchCancel(VipsImage* image, const Job& job) {
  vips_image_set_progress(image, TRUE);
  g_signal_connect(image, "eval",
                   G_CALLBACK(+[](VipsImage* im, VipsProgress*, gpointer data) {
                     if (static_cast<const Job*>(data)->cancelled()) vips_image_set_kill(im, TRUE);
                   }),
                   const_cast<Job*>(&job));
}

}  // namespace

bool StartVips() {
  // Initialised once per process; if vips_init fails, every later call sees false and no settings
  // are applied.
  static bool started = [] {
    if (vips_init("tovu-picture") != 0) return false;
    // Each worker runs one picture: libvips' own threads per picture would
    // only compete with the other workers.
    vips_concurrency_set(1);
    // Pictures are read once each: a cache of operations would only keep
    // their files open.
    vips_cache_set_max(0);
    return true;
  }();
  return started;
}

// The error text is taken and cleared together. Trailing newlines and spaces are trimmed, so "bad
// header\n" becomes "bad header" and fits inside the parentheses of the messages built from it.
std::string TakeVipsError() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

Image LoadPicture(const std::string& path, ItemResult* failure, int page) {
  // With no '/', find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is used as
  // the name.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (!StartVips()) {
    *failure = ItemResult::Fail(ErrorKind::kMissingRuntime, "图片库无法启动");
    return nullptr;
  }
  // The loader is found by sniffing the file. A null result is reported as the wrong type, not as
  // damage, and its error text is discarded.
  const char* loader = vips_foreign_find_load(path.c_str());
  if (!loader) {
    vips_error_clear();
    *failure = ItemResult::Fail(ErrorKind::kWrongType, name + " 不是能读取的图片");
    return nullptr;
  }
  VipsImage* raw = nullptr;
  // Page 0 leaves the "page" option out, so the loader opens its default page.
  if (page > 0)
    raw = vips_image_new_from_file(path.c_str(), "page", page, nullptr);
  else
    raw = vips_image_new_from_file(path.c_str(), nullptr);
  if (!raw) {
    *failure = ItemResult::Fail(ErrorKind::kDamaged, name + " 已损坏，无法打开（" + TakeVipsError() + "）");
    return nullptr;
  }
  // Owning the loaded image frees it on every return. libvips outputs keep references to their
  // inputs, so the rotated image stays valid after this handle is released.
  Image loaded(raw);
  VipsImage* upright = nullptr;
  if (vips_autorot(loaded.get(), &upright, nullptr)) {
    *failure = ItemResult::Fail(ErrorKind::kDamaged, name + " 已损坏（" + TakeVipsError() + "）");
    return nullptr;
  }
  return Image(upright);
}

// The file is loaded once only to report the upright source size. The thumbnail is then made from
// the path, not from that image.
PreviewPicture PicturePreview(const std::string& path, double, int max_width, int max_height) {
  PreviewPicture out;
  ItemResult failure;
  Image upright = LoadPicture(path, &failure);
  if (!upright) {
    out.error = failure.message;
    return out;
  }
  out.source_width = vips_image_get_width(upright.get());
  out.source_height = vips_image_get_height(upright.get());
  // From the file, so that JPEG and WebP shrink while they decode.
  VipsImage* thumb = nullptr;
  // VIPS_SIZE_DOWN only shrinks: a 100 x 50 picture with a 400 x 300 limit stays 100 x 50, while
  // an 800 x 400 one becomes 400 x 200.
  if (vips_thumbnail(path.c_str(), &thumb, max_width, "height", max_height, "size", VIPS_SIZE_DOWN, nullptr)) {
    out.error = TakeVipsError();
    return out;
  }
  Image small(thumb);
  const double white[3] = {255, 255, 255};
  // Flattening onto white gives three 8-bit bands, so the buffer is width * height * 3 bytes. A
  // 400 x 200 preview needs 240000 bytes.
  Image rgb = ToSrgb8(small.get(), false, white);
  size_t size = 0;
  // A failed conversion leaves rgb null, and that case joins the failed-write path with the same
  // damaged message.
  void* pixels = rgb ? vips_image_write_to_memory(rgb.get(), &size) : nullptr;
  if (!pixels) {
    out.error = path.substr(path.find_last_of('/') + 1) + " 已损坏（" + TakeVipsError() + "）";
    return out;
  }
  out.width = vips_image_get_width(rgb.get());
  out.height = vips_image_get_height(rgb.get());
  // The pixels are copied into the result's vector so that the libvips buffer can be freed
  // straight away.
  out.rgb.assign(static_cast<unsigned char*>(pixels), static_cast<unsigned char*>(pixels) + size);
  g_free(pixels);
  return out;
}

int PictureCount(VipsImage* image) {
  // A value below 1 from libvips is treated as one picture.
  int n = vips_image_get_n_pages(image);
  return n < 1 ? 1 : n;
}

std::vector<std::string> WritableFormats() {
  std::vector<std::string> out;
  // Each format is tested in this fixed order, and the reason for a refusal is thrown away.
  for (const char* f : {"jpg", "png", "webp", "bmp", "tiff", "gif", "avif", "ico"})
    if (std::string why; CanWrite(f, &why)) out.push_back(f);
  return out;
}

bool CanWrite(const std::string& format, std::string* why) {
  if (!StartVips()) {
    *why = "图片库无法启动";
    return false;
  }
  bool ok = false;
  // gif can use either its own saver or ImageMagick. bmp and ico depend on ImageMagick alone, and
  // avif needs a real encode attempt.
  if (format == "jpg") ok = HasOperation("jpegsave_buffer");
  else if (format == "png") ok = HasOperation("pngsave_buffer");
  else if (format == "webp") ok = HasOperation("webpsave_buffer");
  else if (format == "tiff") ok = HasOperation("tiffsave_buffer");
  else if (format == "gif") ok = HasOperation("gifsave_buffer") || HasOperation("magicksave_buffer");
  else if (format == "bmp" || format == "ico") ok = HasOperation("magicksave_buffer");
  else if (format == "avif") ok = CanWriteAvif();
  else {
    *why = "不支持的格式 " + format;
    return false;
  }
  if (!ok) {
    // The message chosen depends on which dependency each format lacks; only a missing capability
    // reaches here, since unknown formats returned above.
    if (format == "bmp" || format == "ico" || format == "gif")
      *why = "此电脑的图片库不能写 " + format + "（需要安装 libvips42 的 ImageMagick 支持：libmagickcore-6.q16-6）";
    else if (format == "avif")
      *why = "此电脑的 libheif 没有 AV1 编码器，不能写 AVIF（安装 libheif-plugin-aomenc 或 libaom3）";
    else
      *why = "此电脑的图片库不能写 " + format;
  }
  return ok;
}

std::string ExtensionOf(const std::string& format) { return "." + format; }

// The choice is made from the loader's type name: a name containing "Jpeg", "Webp" or "Tiff" maps
// to that format. Any other loader, no loader at all, or a library that will not start all give
// "png".
std::string SameFormatAs(const std::string& path) {
  if (!StartVips()) return "png";
  const char* loader = vips_foreign_find_load(path.c_str());
  vips_error_clear();
  std::string l = loader ? loader : "";
  if (l.find("Jpeg") != std::string::npos) return "jpg";
  if (l.find("Webp") != std::string::npos) return "webp";
  if (l.find("Tiff") != std::string::npos) return "tiff";
  return "png";
}

// Colour space first, then flattening, then the cast to 8 bits. For example, a 16-bit RGBA PNG
// with keep_alpha false comes out as 3 bands of uchar.
Image ToSrgb8(VipsImage* image, bool keep_alpha, const double background[3]) {
  VipsImage* srgb = nullptr;
  if (vips_colourspace(image, &srgb, VIPS_INTERPRETATION_sRGB, nullptr)) return nullptr;
  Image current(srgb);
  if (vips_image_hasalpha(current.get()) && !keep_alpha) {
    VipsArray bg(background, 3);
    VipsImage* flat = nullptr;
    // When flattening fails, current still owns the sRGB image, so nothing leaks on the null
    // return.
    if (vips_flatten(current.get(), &flat, "background", bg.array, nullptr)) return nullptr;
    current.reset(flat);
  }
  if (vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
    VipsImage* cast = nullptr;
    if (vips_cast_uchar(current.get(), &cast, nullptr)) return nullptr;
    current.reset(cast);
  }
  return current;
}

bool Encode(VipsImage* image, const SaveOptions& o, const Job& job, std::string* bytes,
            ItemResult* failure) {
  std::string why;
  if (!CanWrite(o.format, &why)) {
    *failure = ItemResult::Fail(ErrorKind::kMissingRuntime, why);
    return false;
  }
  // For jpg and bmp the alpha is flattened onto o.background; the other formats keep their
  // transparency.
  const bool alpha_ok = o.format != "jpg" && o.format != "bmp";
  Image ready = ToSrgb8(image, alpha_ok, o.background);
  if (!ready) {
    *failure = ItemResult::Fail(ErrorKind::kDamaged, "图片无法转换（" + TakeVipsError() + "）");
    return false;
  }
  if (o.format == "ico") {
    // An icon holds at most 256 x 256.
    const int side = std::max(vips_image_get_width(ready.get()), vips_image_get_height(ready.get()));
    if (side > 256) {
      VipsImage* small = nullptr;
      if (vips_resize(ready.get(), &small, 256.0 / side, nullptr) == 0) ready.reset(small);
    }
  }
  // Attached before the saver runs, because the save is what drives the pixel computation that the
  // cancel flag must be able to stop.
  WatchCancel(ready.get(), job);
  void* buf = nullptr;
  size_t len = 0;
  const gboolean strip = !o.keep_metadata;
  int rc = -1;
  VipsImage* in = ready.get();
  if (o.format == "jpg")
    rc = vips_jpegsave_buffer(in, &buf, &len, "Q", o.quality, "strip", strip, "optimize_coding", TRUE,
                              nullptr);
  else if (o.format == "png")
    rc = vips_pngsave_buffer(in, &buf, &len, "strip", strip, nullptr);
  else if (o.format == "webp")
    rc = vips_webpsave_buffer(in, &buf, &len, "Q", o.quality, "strip", strip, nullptr);
  else if (o.format == "tiff")
    rc = vips_tiffsave_buffer(in, &buf, &len, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE,
                              "strip", strip, nullptr);
  else if (o.format == "gif" && HasOperation("gifsave_buffer"))
    rc = vips_gifsave_buffer(in, &buf, &len, "strip", strip, nullptr);
  else if (o.format == "avif")
    rc = vips_heifsave_buffer(in, &buf, &len, "Q", o.quality, "compression",
                              VIPS_FOREIGN_HEIF_COMPRESSION_AV1, "strip", strip, nullptr);
  else  // bmp, ico, gif without its own saver
    rc = vips_magicksave_buffer(in, &buf, &len, "format", o.format.c_str(), "quality", o.quality,
                                nullptr);
  if (rc != 0) {
    // g_free accepts null, so freeing any partial buffer is harmless.
    g_free(buf);
    // Cancellation is checked before the library's text: a killed computation is reported as
    // cancelled, not as damage.
    if (job.cancelled()) {
      vips_error_clear();
      *failure = ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    } else {
      *failure = ItemResult::Fail(ErrorKind::kDamaged, "图片无法解码或写出（" + TakeVipsError() + "）");
    }
    return false;
  }
  bytes->assign(static_cast<const char*>(buf), len);
  g_free(buf);
  return true;
}

bool WriteOutput(Job& job, const std::string& stem, const std::string& ext, const std::string& bytes,
                 ItemResult* failure) {
  // NewOutput chooses the output path; an empty path means it has already filled in failure.
  std::string path = job.NewOutput(stem, ext, failure);
  if (path.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *failure = WriteFailure(errno, job.out_folder());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is saved straight after fwrite, because fclose may overwrite it. When the write
  // succeeded but fclose failed, fclose's errno is reported instead.
  const int write_error = errno;
  if (std::fclose(f) != 0 || !written) {
    *failure = WriteFailure(written ? errno : write_error, job.out_folder());
    return false;
  }
  return true;
}

bool SaveOutput(VipsImage* image, const SaveOptions& options, Job& job, const std::string& stem,
                ItemResult* failure) {
  std::string bytes;
  // The && stops the chain, so no output file is created when encoding fails.
  return Encode(image, options, job, &bytes, failure) &&
         WriteOutput(job, stem, ExtensionOf(options.format), bytes, failure);
}

bool ParseColour(const std::string& text, double rgb[3]) {
  static const struct {
    const char* name;
    unsigned value;
  } kNames[] = {{"white", 0xffffff}, {"black", 0x000000}, {"blue", 0x438edb}, {"red", 0xd9001b}};
  // Names are tried first. Only an exact, case-sensitive match counts, so "White" falls through to
  // the hex check and fails there.
  for (const auto& n : kNames)
    if (text == n.name) {
      rgb[0] = (n.value >> 16) & 0xff;
      rgb[1] = (n.value >> 8) & 0xff;
      rgb[2] = n.value & 0xff;
      return true;
    }
  // The '#' is optional, and exactly six hex digits are required: "#1a2b3c" gives 26, 43 and 60.
  std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  // The digits are already checked and six hex digits always fit in unsigned, so stoul cannot
  // throw here.
  unsigned value = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
  rgb[0] = (value >> 16) & 0xff;
  rgb[1] = (value >> 8) & 0xff;
  rgb[2] = value & 0xff;
  return true;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Rounds up to whole kilobytes: 0 gives "0 KB", 1 and 1024 give "1 KB", and 1025 gives "2 KB".
std::string Kilobytes(long long bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

ItemResult VipsFailure(const std::string& path, const Job& job) {
  // The buffered error is cleared on cancel so that it cannot show up in a later message.
  if (job.cancelled()) {
    vips_error_clear();
    return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
  }
  const std::string name = path.substr(path.find_last_of('/') + 1);
  return ItemResult::Fail(ErrorKind::kDamaged, name + " 无法处理（" + TakeVipsError() + "）");
}

}  // namespace tovu::tools::picture

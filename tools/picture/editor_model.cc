/*
 * Holds the picture editor's document and turns it into pictures. EditorDocument keeps a reference
 * to the source surface and a list of steps, each either a shape or a crop, with |applied_|
 * marking how many are in effect. Undo and Redo only move that mark, and a new step discards the
 * undone ones. Render paints the picture, draws every applied shape with DrawShape onto a
 * full-size surface, and then cuts out the latest crop. LoadEditorPicture and EncodeEditorPicture
 * convert between files and Cairo's premultiplied ARGB32 layout, and SaveEditorPicture writes the
 * encoded bytes through a pending output that is committed only after a successful write.
 */
#include "tools/picture/editor_model.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/file_list.h"
#include "tools/frame/safe_output.h"

namespace tovu::tools::picture {

namespace {

constexpr char kTextFont[] = "Noto Sans CJK SC, WenQuanYi Micro Hei, Sans Bold";

// Takes 0xRRGGBB: 0xff8000 gives red 1, green about 0.5 and blue 0.
void SetColour(cairo_t* cr, uint32_t rgb, double alpha = 1) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                        (rgb & 0xff) / 255.0, alpha);
}

void DrawArrow(cairo_t* cr, const Shape& s) {
  const EditorPoint a = s.points[0], b = s.points[1];
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  if (length < 1) return;
  // The head is four line widths long, at least 12 and at most the whole arrow: width 2 on an
  // arrow 100 long gives 12, and width 5 gives 20.
  const double head = std::min(length, std::max(12.0, s.width * 4));
  const double ux = dx / length, uy = dy / length;
  const double base_x = b.x - ux * head, base_y = b.y - uy * head;
  cairo_move_to(cr, a.x, a.y);
  cairo_line_to(cr, base_x + ux, base_y + uy);  // under the head, no gap
  cairo_stroke(cr);
  // The head's half width is 0.45 of its length. Its two corners lie along the perpendicular (−uy,
  // ux) at the base.
  const double half = head * 0.45;
  cairo_move_to(cr, b.x, b.y);
  cairo_line_to(cr, base_x - uy * half, base_y + ux * half);
  cairo_line_to(cr, base_x + uy * half, base_y - ux * half);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void DrawText(cairo_t* cr, const std::string& text, double size, double x, double y,
              bool centre) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(kTextFont);
  // An absolute size sets the font in surface pixels rather than points.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  // Centring uses the laid-out pixel size, so the middle of the text lands on (x, y).
  if (centre) {
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    x -= w / 2.0;
    y -= h / 2.0;
  }
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// Each |block|-sized cell of |rect| on |target| becomes the average of its
// pixels (premultiplied, so averaging stays correct with transparency).
void Pixelate(cairo_surface_t* target, const EditorRect& rect, int block) {
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  const int stride = cairo_image_surface_get_stride(target);
  // Edge cells are clipped to |rect|, so an area 10 wide with block 4 gives cells 4, 4 and 2 wide.
  for (int y0 = rect.y; y0 < rect.y + rect.height; y0 += block) {
    for (int x0 = rect.x; x0 < rect.x + rect.width; x0 += block) {
      const int x1 = std::min(x0 + block, rect.x + rect.width);
      const int y1 = std::min(y0 + block, rect.y + rect.height);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          uint32_t p;
          // Each pixel is read as a native 32-bit word, and its four bytes are summed as separate
          // channels.
          std::memcpy(&p, data + y * stride + x * 4, 4);
          for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
        }
      const uint64_t n = static_cast<uint64_t>(x1 - x0) * (y1 - y0);
      uint32_t mean = 0;
      // Each channel gets a rounded mean: a sum of 5 over n 2 gives 3. |n| is never zero, because
      // the loops only enter cells that hold at least one pixel.
      for (int c = 0; c < 4; ++c) mean |= static_cast<uint32_t>((sum[c] + n / 2) / n) << (8 * c);
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) std::memcpy(data + y * stride + x * 4, &mean, 4);
    }
  }
  // Tells Cairo the pixels were changed directly; the flush above made pending drawing visible in
  // the data first.
  cairo_surface_mark_dirty(target);
}

EditorRect Whole(cairo_surface_t* surface) {
  return {0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
}

// Text, markers and pen strokes need one point; every other kind needs a start and an end.
size_t PointsNeeded(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::kText:
    case ShapeKind::kMarker:
    case ShapeKind::kPen:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

EditorRect RectBetween(EditorPoint a, EditorPoint b, const EditorRect& bounds) {
  // The corners are put in order and clamped to |bounds|, and the integer rectangle then covers
  // every partly included pixel. For example, (1.5, 2.2) to (4.2, 6.8) gives x 1, y 2, width 4 and
  // height 5.
  const double left = std::max<double>(std::min(a.x, b.x), bounds.x);
  const double top = std::max<double>(std::min(a.y, b.y), bounds.y);
  const double right = std::min<double>(std::max(a.x, b.x), bounds.x + bounds.width);
  const double bottom = std::min<double>(std::max(a.y, b.y), bounds.y + bounds.height);
  EditorRect r;
  r.x = static_cast<int>(std::floor(left));
  r.y = static_cast<int>(std::floor(top));
  r.width = std::max(0, static_cast<int>(std::ceil(right)) - r.x);
  r.height = std::max(0, static_cast<int>(std::ceil(bottom)) - r.y);
  // A rectangle that is empty in either direction becomes 0×0, so callers can test the width
  // alone.
  if (r.width == 0 || r.height == 0) r.width = r.height = 0;
  return r;
}

void DrawShape(cairo_t* cr, const Shape& s, cairo_surface_t* target) {
  // Shapes with too few points are skipped without drawing.
  if (s.points.size() < PointsNeeded(s.kind)) return;
  cairo_save(cr);
  SetColour(cr, s.colour);
  cairo_set_line_width(cr, s.width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const EditorPoint a = s.points[0];
  // One-point shapes use the same point as their end.
  const EditorPoint b = s.points.size() > 1 ? s.points[1] : a;
  switch (s.kind) {
    case ShapeKind::kRect:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      cairo_rectangle(cr, std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                      std::fabs(b.y - a.y));
      cairo_stroke(cr);
      break;
    case ShapeKind::kEllipse: {
      const double w = std::fabs(b.x - a.x), h = std::fabs(b.y - a.y);
      // An ellipse less than 1 pixel wide or tall draws nothing.
      if (w < 1 || h < 1) break;
      cairo_save(cr);
      cairo_translate(cr, (a.x + b.x) / 2, (a.y + b.y) / 2);
      cairo_scale(cr, w / 2, h / 2);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_restore(cr);  // stroke with an even width
      cairo_stroke(cr);
      break;
    }
    case ShapeKind::kLine:
      cairo_move_to(cr, a.x, a.y);
      cairo_line_to(cr, b.x, b.y);
      cairo_stroke(cr);
      break;
    case ShapeKind::kArrow:
      DrawArrow(cr, s);
      break;
    case ShapeKind::kPen:
      cairo_move_to(cr, a.x, a.y);
      if (s.points.size() == 1) cairo_line_to(cr, a.x, a.y);  // a dot
      for (size_t i = 1; i < s.points.size(); ++i) cairo_line_to(cr, s.points[i].x, s.points[i].y);
      cairo_stroke(cr);
      break;
    case ShapeKind::kText:
      DrawText(cr, s.text, s.size, a.x, a.y, false);
      break;
    case ShapeKind::kMarker:
      cairo_arc(cr, a.x, a.y, s.size / 2, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      // The number is drawn in white, centred, at 0.6 of the disc's diameter.
      DrawText(cr, std::to_string(s.number), s.size * 0.6, a.x, a.y, true);
      break;
    case ShapeKind::kMosaic:
      // On the document's own surface, a mosaic pixelates its area in blocks of |size|, at least
      // 2. Drawn without a target, as a preview, it shows only a dashed outline.
      if (target) {
        Pixelate(target, RectBetween(a, b, Whole(target)), std::max(2, static_cast<int>(s.size)));
      } else {
        const double dash[] = {6, 4};
        cairo_set_dash(cr, dash, 2, 0);
        cairo_set_line_width(cr, 1.5);
        cairo_rectangle(cr, std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                        std::fabs(b.y - a.y));
        cairo_stroke(cr);
      }
      break;
  }
  cairo_restore(cr);
}

// Takes its own reference to |picture| and releases it in the destructor.
EditorDocument::EditorDocument(cairo_surface_t* picture) : picture_(cairo_surface_reference(picture)) {}

EditorDocument::~EditorDocument() { cairo_surface_destroy(picture_); }

int EditorDocument::picture_width() const { return cairo_image_surface_get_width(picture_); }
int EditorDocument::picture_height() const { return cairo_image_surface_get_height(picture_); }

EditorRect EditorDocument::view() const {
  EditorRect r = Whole(picture_);
  // The last applied crop wins, so undoing a crop brings back the one before it.
  for (size_t i = 0; i < applied_; ++i)
    if (steps_[i].crop) r = steps_[i].rect;
  return r;
}

bool EditorDocument::Add(Shape shape) {
  if (shape.points.size() < PointsNeeded(shape.kind)) return false;
  if (shape.kind == ShapeKind::kText && shape.text.empty()) return false;
  // A mosaic whose area lies entirely outside the picture is refused.
  if (shape.kind == ShapeKind::kMosaic &&
      RectBetween(shape.points[0], shape.points[1], Whole(picture_)).width == 0)
    return false;
  // Markers are numbered when added, one more than the applied markers, so after an undo the next
  // marker reuses the freed number.
  if (shape.kind == ShapeKind::kMarker) shape.number = next_marker();
  // Dropping the undone steps makes the new step the end of the history, so Redo has nothing left
  // to restore.
  steps_.resize(applied_);
  steps_.push_back({false, std::move(shape), {}});
  applied_ = steps_.size();
  return true;
}

bool EditorDocument::Crop(EditorPoint a, EditorPoint b) {
  // The crop is clamped to the current view, so a second crop can only shrink it. It must also be
  // at least 2×2 pixels.
  const EditorRect r = RectBetween(a, b, view());
  if (r.width < 2 || r.height < 2) return false;
  steps_.resize(applied_);
  steps_.push_back({true, {}, r});
  applied_ = steps_.size();
  return true;
}

bool EditorDocument::Undo() {
  if (!CanUndo()) return false;
  // Only the mark moves; undone steps stay until the next Add or Crop.
  --applied_;
  return true;
}

bool EditorDocument::Redo() {
  if (!CanRedo()) return false;
  ++applied_;
  return true;
}

std::vector<Shape> EditorDocument::shapes() const {
  std::vector<Shape> out;
  for (size_t i = 0; i < applied_; ++i)
    if (!steps_[i].crop) out.push_back(steps_[i].shape);
  return out;
}

int EditorDocument::next_marker() const {
  int n = 1;
  for (size_t i = 0; i < applied_; ++i)
    if (!steps_[i].crop && steps_[i].shape.kind == ShapeKind::kMarker) ++n;
  return n;
}

cairo_surface_t* EditorDocument::Render() const {
  // With no steps, the source itself is returned with an added reference. The caller releases
  // whatever surface it gets.
  if (applied_ == 0) return cairo_surface_reference(picture_);  // nothing drawn yet
  cairo_surface_t* full =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture_width(), picture_height());
  if (cairo_surface_status(full) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(full);
    return nullptr;
  }
  cairo_t* cr = cairo_create(full);
  cairo_set_source_surface(cr, picture_, 0, 0);
  cairo_paint(cr);
  // Shapes are drawn in order on the full picture before cropping, so a mosaic also pixelates the
  // shapes drawn under it, and the crop cuts through everything.
  for (size_t i = 0; i < applied_; ++i)
    if (!steps_[i].crop) DrawShape(cr, steps_[i].shape, full);
  cairo_destroy(cr);
  const EditorRect v = view();
  // An uncropped view returns the full surface. Otherwise the view is copied out by offsetting the
  // full surface by the view's corner, and the full surface is freed.
  if (v.x == 0 && v.y == 0 && v.width == picture_width() && v.height == picture_height()) return full;
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, v.width, v.height);
  cr = cairo_create(part);
  cairo_set_source_surface(cr, full, -v.x, -v.y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(full);
  if (cairo_surface_status(part) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(part);
    return nullptr;
  }
  return part;
}

namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// |pixbuf| (8-bit RGB or RGBA) as a premultiplied ARGB32 surface.
cairo_surface_t* SurfaceOf(GdkPixbuf* pixbuf, std::string* error) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), in_stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    *error = "图片太大，内存不够";
    return nullptr;
  }
  const guint8* in = gdk_pixbuf_read_pixels(pixbuf);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guint8* p = in + static_cast<size_t>(y) * in_stride + static_cast<size_t>(x) * channels;
      // RGB without alpha counts as opaque. Each colour is multiplied by alpha with rounding: red
      // 200 at alpha 128 gives (25600+127)/255 = 100.
      const uint32_t a = alpha ? p[3] : 255;
      // Packed as a native word with A in the high byte, then R, G and B, which is the order
      // Cairo's ARGB32 uses.
      const uint32_t argb = a << 24 | (p[0] * a + 127) / 255 << 16 | (p[1] * a + 127) / 255 << 8 |
                            (p[2] * a + 127) / 255;
      std::memcpy(data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, &argb, 4);
    }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// |surface| (ARGB32 or RGB24) as an 8-bit pixbuf: RGBA unpremultiplied,
// or RGB with transparency laid on white when |flatten|.
Pixbuf PixbufOf(cairo_surface_t* surface, bool flatten) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
  // The pixbuf has an alpha channel only when not flattening.
  Pixbuf out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, !flatten, 8, w, h));
  if (!out) return out;
  guint8* pixels = gdk_pixbuf_get_pixels(out.get());
  const int out_stride = gdk_pixbuf_get_rowstride(out.get()), channels = flatten ? 3 : 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t p;
      std::memcpy(&p, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
      // RGB24 surfaces carry no alpha, so every pixel in them counts as opaque.
      const uint32_t a = opaque ? 255 : p >> 24;
      guint8* o = pixels + static_cast<size_t>(y) * out_stride + static_cast<size_t>(x) * channels;
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = (p >> (16 - 8 * c)) & 0xff;  // premultiplied
        // Flattening adds the missing coverage as white: premultiplied 100 at alpha 128 gives 227.
        // Otherwise the colour is divided back by alpha with rounding, so 100 at alpha 128 gives
        // 199, and fully transparent pixels become black.
        o[c] = flatten ? static_cast<guint8>(std::min<uint32_t>(255, v + (255 - a)))
                       : a == 0 ? 0 : static_cast<guint8>(std::min<uint32_t>(255, (v * 255 + a / 2) / a));
      }
      if (!flatten) o[3] = static_cast<guint8>(a);
    }
  return out;
}

}  // namespace

cairo_surface_t* LoadEditorPicture(const std::string& path, std::string* error) {
  // Captures are PNG: Cairo reads those straight into its own layout.
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The extension is compared lower-cased, so ".PNG" matches too; a name that is exactly ".png"
  // does not.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS &&
        (cairo_image_surface_get_format(png) == CAIRO_FORMAT_ARGB32 ||
         cairo_image_surface_get_format(png) == CAIRO_FORMAT_RGB24))
      return png;
    cairo_surface_destroy(png);  // other layouts and damaged files: the pixbuf loader says why
  }
  // Anything else through the desktop's picture loaders (no picture
  // library of the modules' is started for the editor).
  GError* failure = nullptr;
  Pixbuf raw(gdk_pixbuf_new_from_file(path.c_str(), &failure));
  if (!raw) {
    *error = "无法打开图片：" + std::string(failure ? failure->message : path.c_str());
    g_clear_error(&failure);
    return nullptr;
  }
  // Applies the file's own orientation tag so the picture is upright. The raw pixbuf is still
  // released by its holder.
  Pixbuf upright(gdk_pixbuf_apply_embedded_orientation(raw.get()));
  // Only 8-bit pictures with at least three channels match the way SurfaceOf reads pixels.
  if (!upright || gdk_pixbuf_get_bits_per_sample(upright.get()) != 8 ||
      gdk_pixbuf_get_n_channels(upright.get()) < 3) {
    *error = "无法打开图片：" + path;
    return nullptr;
  }
  return SurfaceOf(upright.get(), error);
}

bool EncodeEditorPicture(cairo_surface_t* surface, const std::string& format, std::string* bytes,
                         std::string* error) {
  if (format != "png" && format != "jpg") {
    *error = "只能保存为 PNG 或 JPG";
    return false;
  }
  // JPEG has no alpha, so JPG output is flattened on white.
  Pixbuf pixbuf = PixbufOf(surface, format == "jpg");
  if (!pixbuf) {
    *error = "图片太大，内存不够";
    return false;
  }
  gchar* out = nullptr;
  gsize size = 0;
  GError* failure = nullptr;
  // PNG is saved at compression level 6 and JPEG at quality 92.
  const bool ok = format == "png"
                      ? gdk_pixbuf_save_to_buffer(pixbuf.get(), &out, &size, "png", &failure, "compression", "6",
                                                  nullptr)
                      : gdk_pixbuf_save_to_buffer(pixbuf.get(), &out, &size, "jpeg", &failure, "quality", "92",
                                                  nullptr);
  if (!ok) {
    *error = "保存失败：" + std::string(failure ? failure->message : "");
    g_clear_error(&failure);
    return false;
  }
  // The encoded buffer is copied into |bytes| and the library's buffer is freed.
  bytes->assign(out, size);
  g_free(out);
  return true;
}

std::string SaveEditorPicture(cairo_surface_t* surface, const std::string& folder,
                              const std::string& stem, const std::string& format,
                              std::string* error) {
  std::string bytes;
  if (!EncodeEditorPicture(surface, format, &bytes, error)) return {};
  int err = 0;
  // The bytes are first written under a temporary path, and only Commit gives the file its final
  // name, which is returned as the saved path.
  std::unique_ptr<PendingOutput> out = PendingOutput::Create(folder, stem, "." + format, &err);
  if (!out) {
    *error = "无法在 " + folder + " 写文件：" + std::strerror(err);
    return {};
  }
  {
    // The stream is scoped so it is closed before Commit. A failed flush returns before Commit,
    // leaving the output uncommitted.
    std::ofstream file(out->temp_path(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
      *error = "写文件失败（磁盘已满？）";
      return {};
    }
  }
  std::string path = out->Commit(&err);
  // An empty path from Commit means failure, with the cause in |err|.
  if (path.empty()) *error = std::string("保存失败：") + std::strerror(err);
  return path;
}

std::string DefaultCaptureStem(long long when) {
  // Formats the Unix timestamp in local time as yyyymmdd_hhmmss after the stem's prefix. If the
  // time can't be converted, the bare prefix is returned.
  GDateTime* local = g_date_time_new_from_unix_local(when);
  if (!local) return "截图";
  gchar* text = g_date_time_format(local, "%Y%m%d_%H%M%S");
  g_date_time_unref(local);
  std::string stem = std::string("截图_") + (text ? text : "");
  g_free(text);
  return stem;
}

std::string CapturePictureOf(const std::vector<std::string>& args) {
  std::string event, list;
  for (const std::string& a : args) {
    // A later argument of the same kind overrides an earlier one.
    if (a.rfind("-f=", 0) == 0) event = a.substr(3);
    if (a.rfind("-l=", 0) == 0) list = a.substr(3);
  }
  if (event.size() < 3) return {};
  int number = 0;
  // The last three characters of the -f value, with spaces skipped, must be digits: " 179" gives
  // 179, and any other character returns empty.
  for (char c : event.substr(event.size() - 3)) {
    if (c == ' ') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    number = number * 10 + (c - '0');
  }
  // Only numbers 178 to 183 are accepted. The capture picture is then the first file of the -l
  // list, or empty when the list is empty.
  if (number < 178 || number > 183) return {};
  std::vector<std::string> files = SplitFileList(list);
  return files.empty() ? std::string() : files.front();
}

}  // namespace tovu::tools::picture

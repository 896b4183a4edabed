/*
 * Stamps a file-extension label into the bottom-right corner of a square ARGB32 icon of at least
 * 32 pixels. The label is first drawn without antialiasing onto a white scratch surface. White
 * pixels are then made transparent and all others opaque, and the block is scaled onto the icon.
 * Finally an A8 mask forces full alpha inside the rounded rectangle, and the sizes used go to
 * |geometry|.
 */
#include "menu_ext/label_icon.h"

#include <algorithm>
#include <cstdint>

#include <glib.h>

namespace tovu::menu_ext {
namespace {

void RoundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double corner) {
  // The radius is half of |corner|, limited to half the width and half the height. For example,
  // corner 6 gives r = 3. The four arcs run clockwise from the top-right corner.
  const double r = std::min({corner / 2.0, (x1 - x0) / 2.0, (y1 - y0) / 2.0});
  cairo_new_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -G_PI_2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, G_PI_2);
  cairo_arc(cr, x0 + r, y1 - r, r, G_PI_2, G_PI);
  cairo_arc(cr, x0 + r, y0 + r, r, G_PI, 3 * G_PI_2);
  cairo_close_path(cr);
}

}  // namespace

bool DrawExtensionLabel(cairo_surface_t* icon, const std::string& label,
                        LabelGeometry* geometry) {
  if (!icon || label.empty() || cairo_surface_get_type(icon) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(icon) != CAIRO_FORMAT_ARGB32)
    return false;
  const int s = cairo_image_surface_get_width(icon);
  // Non-square icons and icons under 32 pixels are refused.
  if (s < 32 || cairo_image_surface_get_height(icon) != s) return false;

  // Example for s = 48: font height 19 and corner 6.
  const int font_height = 2 * s / 5;
  const int corner = font_height / 3;

  // The label on white; white becomes transparent afterwards.
  cairo_surface_t* block = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s, s);
  cairo_t* cr = cairo_create(block);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "Courier New", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font_height);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_text_extents_t text{};
  cairo_text_extents(cr, label.c_str(), &text);
  cairo_font_extents_t font{};
  cairo_font_extents(cr, &font);
  // The box is clamped to s - 2 so that it, with its one-pixel margin, stays inside the surface. A
  // long label is cut off by the clip below.
  const int w = std::min(static_cast<int>(text.x_advance + 0.5), s - 2);
  const int h = std::min(static_cast<int>(font.height + 0.5), s - 2);

  RoundedRect(cr, s - w - 2, s - h - 2, s, s, corner);
  // The box colour is a dark blue that is not pure white, so the alpha pass keeps it.
  cairo_set_source_rgb(cr, 1 / 255.0, 1 / 255.0, 60 / 255.0);
  cairo_fill(cr);
  // Single line, bottom-aligned in (S-w-1, S-h-1, S-1, S-1).
  cairo_rectangle(cr, s - w - 1, s - h - 1, w, h);
  cairo_clip(cr);
  // The baseline sits the font descent above the box's bottom edge, so descenders stay inside it.
  cairo_move_to(cr, s - w - 1, s - 1 - font.descent);
  cairo_set_source_rgb(cr, 250 / 255.0, 250 / 255.0, 250 / 255.0);
  cairo_show_text(cr, label.c_str());
  cairo_destroy(cr);

  cairo_surface_flush(block);
  unsigned char* data = cairo_image_surface_get_data(block);
  const int stride = cairo_image_surface_get_stride(block);
  for (int y = 0; y < s; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < s; ++x)
      row[x] = (row[x] & 0xFFFFFF) == 0xFFFFFF ? 0 : (row[x] | 0xFF000000u);
  }
  cairo_surface_mark_dirty(block);

  // The (w+2)×(h+2) block, scaled to w×h, over the icon at the same point.
  cr = cairo_create(icon);
  const double x0 = s - w - 2;
  const double y0 = s - h - 2;
  cairo_save(cr);
  cairo_translate(cr, x0, y0);
  // The block's (w + 2) × (h + 2) area is shrunk to w × h with its top-left corner fixed at (x0,
  // y0). Nearest filtering keeps the pixels hard-edged.
  cairo_scale(cr, static_cast<double>(w) / (w + 2), static_cast<double>(h) / (h + 2));
  cairo_set_source_surface(cr, block, -x0, -y0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, w + 2, h + 2);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(block);

  // The mask: the rounded rectangle is opaque whatever the icon held there.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, s, s);
  cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  RoundedRect(cr, x0, y0, s, s, corner);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  cairo_surface_flush(icon);
  unsigned char* icon_data = cairo_image_surface_get_data(icon);
  const int icon_stride = cairo_image_surface_get_stride(icon);
  const unsigned char* mask_data = cairo_image_surface_get_data(mask);
  const int mask_stride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < s; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(icon_data + y * icon_stride);
    for (int x = 0; x < s; ++x)
      if (mask_data[y * mask_stride + x]) row[x] |= 0xFF000000u;
  }
  cairo_surface_mark_dirty(icon);
  cairo_surface_destroy(mask);

  // |geometry| receives the icon side, the unscaled label box size and the corner value.
  if (geometry) *geometry = {s, w, h, corner};
  return true;
}

}  // namespace tovu::menu_ext

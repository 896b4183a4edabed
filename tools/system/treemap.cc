/*
 * Draws size treemaps with cairo and Pango. LayOut hands the whole area to Split, which repeatedly
 * divides a run of entries into a front part holding about half the bytes and the rest. It cuts
 * the area's longer side in that ratio until each entry has its own box. DrawTreemap paints a
 * title band, fills each box inset by one pixel with a colour from a six-colour cycle, labels only
 * boxes big enough, and saves the surface as a PNG.
 */
#include "tools/system/treemap.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <numeric>

#include "tools/system/volumes.h"

namespace tovu::tools::system {

namespace {

void Split(const std::vector<SizedEntry>& entries, size_t begin, size_t end, Box area, std::vector<Box>* out) {
  if (begin >= end) return;
  if (end - begin == 1) {
    (*out)[begin] = area;
    return;
  }
  uint64_t total = 0;
  for (size_t i = begin; i < end; ++i) total += entries[i].size;
  // The first part takes entries until it holds about half of the total.
  size_t mid = begin + 1;
  uint64_t first = entries[begin].size;
  while (mid < end - 1 && (first + entries[mid].size) * 2 <= total) first += entries[mid++].size;
  // A run whose sizes are all zero is split evenly, which avoids dividing by zero.
  const double share = total ? static_cast<double>(first) / static_cast<double>(total) : 0.5;
  if (area.w >= area.h) {
    Split(entries, begin, mid, {area.x, area.y, area.w * share, area.h}, out);
    Split(entries, mid, end, {area.x + area.w * share, area.y, area.w * (1 - share), area.h}, out);
  } else {
    Split(entries, begin, mid, {area.x, area.y, area.w, area.h * share}, out);
    Split(entries, mid, end, {area.x, area.y + area.h * share, area.w, area.h * (1 - share)}, out);
  }
}

void Text(cairo_t* cr, const std::string& text, double x, double y, double max_w, int size_px, bool bold) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(bold ? "Sans Bold" : "Sans");
  pango_font_description_set_absolute_size(font, size_px * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  // The width caps the layout, and middle ellipsis shortens any text that does not fit.
  pango_layout_set_width(layout, static_cast<int>(max_w * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
  pango_layout_set_text(layout, text.c_str(), -1);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

std::vector<Box> LayOut(const std::vector<SizedEntry>& entries, double w, double h) {
  std::vector<Box> boxes(entries.size(), Box{0, 0, 0, 0});
  Split(entries, 0, entries.size(), {0, 0, w, h}, &boxes);
  return boxes;
}

bool DrawTreemap(const std::vector<SizedEntry>& entries, const std::string& title, int w, int h,
                 const std::string& path) {
  constexpr int kTitle = 36;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.13, 0.16, 0.22);
  Text(cr, title, 10, 8, w - 20, 16, true);
  // The suite's blues and a few companions, by turns.
  static const double kColours[][3] = {{0.16, 0.44, 0.91}, {0.20, 0.66, 0.55}, {0.95, 0.62, 0.20},
                                       {0.55, 0.40, 0.85}, {0.90, 0.36, 0.40}, {0.35, 0.60, 0.85}};
  // Boxes are laid out in the area below the title band, so each one is shifted down by kTitle
  // when drawn.
  const std::vector<Box> boxes = LayOut(entries, w, h - kTitle);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    const double* c = kColours[i % 6];
    cairo_set_source_rgb(cr, c[0], c[1], c[2]);
    cairo_rectangle(cr, b.x + 1, b.y + kTitle + 1, std::max(0.0, b.w - 2), std::max(0.0, b.h - 2));
    cairo_fill(cr);
    // Labels need a box of at least 61 by 37 pixels; smaller boxes are only coloured.
    if (b.w > 60 && b.h > 36) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      Text(cr, entries[i].name, b.x + 6, b.y + kTitle + 4, b.w - 12, 13, true);
      Text(cr, HumanSize(entries[i].size), b.x + 6, b.y + kTitle + 20, b.w - 12, 12, false);
    }
  }
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace tovu::tools::system

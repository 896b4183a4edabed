// Renders the start countdown's frames "countdown/0.png" .. "countdown/86.png"
// into the folder given as the only argument: a ring that fills clockwise
// around a large count (3, 2, 1) on a transparent 600 x 600 canvas. Run by
// the build; the frames go into the hub's skin bundle.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kSize = 600;
constexpr int kLastFrame = 86;
constexpr double kPi = 3.14159265358979323846;

void RoundedSquare(cairo_t* cr, double x, double y, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + size - radius, y + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, kPi / 2);
  cairo_arc(cr, x + radius, y + size - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, x + radius, y + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

bool RenderFrame(int frame, const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  const double c = kSize / 2.0;
  const double progress = static_cast<double>(frame) / kLastFrame;

  // Card behind the ring: soft blue, slightly see-through.
  RoundedSquare(cr, 110, 110, 380, 48);
  cairo_pattern_t* card = cairo_pattern_create_linear(0, 110, 0, 490);
  cairo_pattern_add_color_stop_rgba(card, 0, 0.16, 0.45, 0.93, 0.94);
  cairo_pattern_add_color_stop_rgba(card, 1, 0.09, 0.30, 0.78, 0.94);
  cairo_set_source(cr, card);
  cairo_fill(cr);
  cairo_pattern_destroy(card);

  // Track and the filled part of the ring.
  cairo_set_line_width(cr, 16);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
  cairo_arc(cr, c, c - 20, 120, 0, 2 * kPi);
  cairo_stroke(cr);
  if (progress > 0) {
    cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
    cairo_arc(cr, c, c - 20, 120, -kPi / 2, -kPi / 2 + 2 * kPi * progress);
    cairo_stroke(cr);
  }

  // The count: 3, 2, 1 over the thirds of the run.
  const int count = 3 - std::min(2, static_cast<int>(progress * 3));
  const std::string digit = std::to_string(count);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 130);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, digit.c_str(), &extents);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_move_to(cr, c - extents.width / 2 - extents.x_bearing,
                c - 20 - extents.height / 2 - extents.y_bearing);
  cairo_show_text(cr, digit.c_str());

  // Dots under the ring mark the seconds left.
  for (int i = 0; i < 3; ++i) {
    cairo_set_source_rgba(cr, 1, 1, 1, i < count ? 0.95 : 0.3);
    cairo_arc(cr, c - 30 + 30 * i, 450, 7, 0, 2 * kPi);
    cairo_fill(cr);
  }

  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  for (int frame = 0; frame <= kLastFrame; ++frame) {
    const std::string path = std::string(argv[1]) + "/" + std::to_string(frame) + ".png";
    if (!RenderFrame(frame, path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

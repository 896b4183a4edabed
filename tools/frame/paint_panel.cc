/*
 * Lets the user paint strokes over a fitted preview of the current input and keeps those strokes
 * per input, in the picture's own pixels. Show asks a worker for a preview through Request.
 * OnPicture takes only the newest reply and records the source size, from which Scale and OffsetOf
 * map canvas pixels to picture pixels. The pointer handlers add Painted strokes under
 * strokes_[input_], Draw overlays them layer by layer, and OptionsFor turns them into
 * stroke-option text. painting_ ties PointerMove to the last stroke added, so Show, Undo and
 * ClearPicture clear it.
 */
#include "tools/frame/paint_panel.h"

#include <algorithm>
#include <cmath>

#include "taskkit/task_and_reply.h"
#include "tools/frame/engine.h"
#include "tools/frame/module_page.h"

namespace tovu::tools {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 320;

GtkWidget* Button(const char* label, GCallback callback, gpointer data) {
  GtkWidget* b = gtk_button_new_with_label(label);
  g_signal_connect_swapped(b, "clicked", callback, data);
  return b;
}

}  // namespace

PaintPanel::PaintPanel(PreviewFunction preview, std::vector<OptionSpec> layers)
    : preview_(std::move(preview)), layers_(std::move(layers)) {
  root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  // The floating box is sunk so the panel holds its own reference, which the destructor's unref
  // releases wherever the box ends up packed.
  g_object_ref_sink(root_);
  canvas_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(canvas_, kWidth, kHeight);
  gtk_widget_set_halign(canvas_, GTK_ALIGN_CENTER);
  // BUTTON1_MOTION delivers motion only while the first button is held, so the only moves seen are
  // drags.
  gtk_widget_add_events(canvas_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(canvas_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, PaintPanel* p) {
    p->Draw(cr);
    return FALSE;
  }), this);
  g_signal_connect(canvas_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, PaintPanel* p) {
    // Only a single press of the first button starts a stroke; double-click events carry another
    // type and are skipped.
    if (e->button == 1 && e->type == GDK_BUTTON_PRESS) p->PointerDown(e->x, e->y);
    return TRUE;
  }), this);
  g_signal_connect(canvas_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, PaintPanel* p) {
    p->PointerMove(e->x, e->y);
    return TRUE;
  }), this);
  g_signal_connect(canvas_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, PaintPanel* p) {
    if (e->button == 1) p->PointerUp();
    return TRUE;
  }), this);
  gtk_box_pack_start(GTK_BOX(root_), canvas_, FALSE, FALSE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(layers_.size() > 1 ? "涂抹：" : "在图片上涂抹"), FALSE, FALSE, 0);
  // A switch only when there is more than one thing to paint.
  GtkWidget* group = nullptr;
  // With one layer no buttons are made and layer_ stays 0.
  for (size_t i = 0; layers_.size() > 1 && i < layers_.size(); ++i) {
    GtkWidget* b = gtk_radio_button_new_with_label_from_widget(group ? GTK_RADIO_BUTTON(group) : nullptr,
                                                               layers_[i].label.c_str());
    group = b;
    // Each button carries its layer index, which the toggled handler reads back.
    g_object_set_data(G_OBJECT(b), "layer", GSIZE_TO_POINTER(i));
    g_signal_connect(b, "toggled", G_CALLBACK(+[](GtkToggleButton* t, PaintPanel* p) {
      // toggled also fires for the button being switched off, so only the one switched on sets
      // layer_.
      if (gtk_toggle_button_get_active(t))
        p->layer_ = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(t), "layer"));
    }), this);
    layer_buttons_.push_back(b);
    gtk_box_pack_start(GTK_BOX(row), b, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("画笔大小"), FALSE, FALSE, 0);
  // Brush sizes run from 2 to 200 canvas pixels in steps of 2; brush_pixels_ follows the spin
  // button's value-changed signal.
  brush_ = gtk_spin_button_new_with_range(2, 200, 2);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(brush_), brush_pixels_);
  g_signal_connect(brush_, "value-changed", G_CALLBACK(+[](GtkSpinButton* s, PaintPanel* p) {
    p->brush_pixels_ = gtk_spin_button_get_value_as_int(s);
  }), this);
  gtk_box_pack_start(GTK_BOX(row), brush_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), Button("撤销一笔", G_CALLBACK(+[](PaintPanel* p) { p->Undo(); }), this), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), Button("清除涂抹", G_CALLBACK(+[](PaintPanel* p) { p->ClearPicture(); }), this),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(root_), row, FALSE, FALSE, 0);
  gtk_widget_show_all(root_);
}

PaintPanel::~PaintPanel() {
  if (picture_) g_object_unref(picture_);
  g_object_unref(root_);
}

void PaintPanel::Show(const std::string& input) {
  // Showing the current input again keeps the picture and asks for nothing.
  if (input == input_) return;
  // A drag in progress belongs to the old input; otherwise PointerMove would extend the last
  // stroke of the new input, which may have none.
  painting_ = false;
  input_ = input;
  Request();
  gtk_widget_queue_draw(canvas_);
}

void PaintPanel::Forget(const std::string& input) {
  strokes_.erase(input);
  if (input == input_) gtk_widget_queue_draw(canvas_);
}

Options PaintPanel::OptionsFor(const std::string& input) const {
  Options out;
  auto it = strokes_.find(input);
  if (it == strokes_.end()) return out;
  // Strokes are grouped by layer in the order they were painted. A layer with no strokes gets no
  // option, and the key is the layer option's name.
  for (size_t layer = 0; layer < layers_.size(); ++layer) {
    std::vector<PaintStroke> strokes;
    for (const Painted& p : it->second)
      if (p.layer == layer) strokes.push_back(p.stroke);
    if (!strokes.empty()) out[layers_[layer].name] = FormatStrokes(strokes);
  }
  return out;
}

void PaintPanel::SetLayer(size_t layer) {
  if (layer >= layers_.size()) return;
  layer_ = layer;
  // Making the radio button active fires toggled, which sets layer_ to the same value; with one
  // layer there are no buttons to touch.
  if (layer < layer_buttons_.size()) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(layer_buttons_[layer]), TRUE);
}

// Goes through the spin button, so its range limits the value and value-changed updates
// brush_pixels_.
void PaintPanel::SetBrush(int canvas_pixels) { gtk_spin_button_set_value(GTK_SPIN_BUTTON(brush_), canvas_pixels); }

void PaintPanel::Undo() {
  auto it = strokes_.find(input_);
  if (it == strokes_.end() || it->second.empty()) return;
  // PointerMove extends the last stroke, so a drag must stop before that stroke is removed.
  painting_ = false;
  it->second.pop_back();
  gtk_widget_queue_draw(canvas_);
}

void PaintPanel::ClearPicture() {
  painting_ = false;
  strokes_.erase(input_);
  gtk_widget_queue_draw(canvas_);
}

void PaintPanel::Request() {
  if (input_.empty()) return;
  // Each request takes a new generation, so OnPicture can tell whether a newer request has been
  // made since.
  const int generation = ++generation_;
  auto weak = weak_factory_.GetWeakPtr();
  // The task captures copies of the preview function and the input, so the worker touches no panel
  // state; the reply is bound through a weak pointer rather than through this.
  ToolWorkers().Post([preview = preview_, input = input_, weak, generation] {
    // Asks for time 0, with the canvas size as the box the picture is fitted into.
    PreviewPicture picture = preview(input, 0, kWidth, kHeight);
    taskkit::PostTask(kToolUiThread, taskkit::Bind(weak, &PaintPanel::OnPicture, generation, input, picture));
  });
}

void PaintPanel::OnPicture(int generation, std::string input, PreviewPicture picture) {
  // A reply to an older request is dropped whole, and whatever picture is shown stays.
  if (generation != generation_) return;
  if (picture_) g_object_unref(picture_);
  picture_ = nullptr;
  // Cleared first, so a failed reply leaves no picture for any input and Draw shows the grey
  // background.
  picture_input_.clear();
  error_ = picture.error;
  if (picture.error.empty() && picture.width > 0 && picture.height > 0 && picture.source_width > 0 &&
      picture.source_height > 0 &&
      picture.rgb.size() == static_cast<size_t>(picture.width) * picture.height * 3) {
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the bytes, so
    // dropping this reference here is fine.
    GBytes* bytes = g_bytes_new(picture.rgb.data(), picture.rgb.size());
    picture_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height,
                                         picture.width * 3);
    g_bytes_unref(bytes);
    source_width_ = picture.source_width;
    source_height_ = picture.source_height;
    // Records which input the pixbuf shows. Draw and PointerDown act only when it equals input_,
    // since Show may have moved on while this picture was being made.
    picture_input_ = input;
    ++shown_;
  }
  gtk_widget_queue_draw(canvas_);
}

double PaintPanel::Scale() const {
  // Example: a source 1920 pixels wide fitted to a 480-pixel pixbuf gives 4 picture pixels per
  // canvas pixel. Without a picture the scale is 1.
  return picture_ ? static_cast<double>(source_width_) / gdk_pixbuf_get_width(picture_) : 1.0;
}

void PaintPanel::OffsetOf(double* x, double* y) const {
  // The picture sits in the middle of the canvas.
  *x = std::floor((gtk_widget_get_allocated_width(canvas_) - gdk_pixbuf_get_width(picture_)) / 2.0);
  *y = std::floor((gtk_widget_get_allocated_height(canvas_) - gdk_pixbuf_get_height(picture_)) / 2.0);
}

PaintPoint PaintPanel::ToPicture(double x, double y) const {
  double ox = 0, oy = 0;
  OffsetOf(&ox, &oy);
  const double scale = Scale();
  // Example: a 480×320 canvas with a 480×270 pixbuf gives offset (0, 25); at scale 4, a click at
  // (100, 125) becomes (400, 400).
  const int px = static_cast<int>(std::lround((x - ox) * scale));
  const int py = static_cast<int>(std::lround((y - oy) * scale));
  // Clamping keeps drags that go past the picture's edge on its border, so every stored point lies
  // within 0 to source size − 1.
  return {std::clamp(px, 0, source_width_ - 1), std::clamp(py, 0, source_height_ - 1)};
}

void PaintPanel::PointerDown(double x, double y) {
  // Ignored until the picture for the current input has arrived.
  if (!picture_ || picture_input_ != input_) return;
  Painted p;
  p.layer = layer_;
  // The brush is sized in canvas pixels but stored in picture pixels: 20 at scale 4 becomes 80,
  // kept within 1..kMaxBrushWidth.
  p.stroke.width = std::clamp(static_cast<int>(std::lround(brush_pixels_ * Scale())), 1, kMaxBrushWidth);
  // Every stroke starts with one point, which Draw relies on when it reads pts[0].
  p.stroke.points.push_back(ToPicture(x, y));
  strokes_[input_].push_back(std::move(p));
  painting_ = true;
  gtk_widget_queue_draw(canvas_);
}

void PaintPanel::PointerMove(double x, double y) {
  if (!painting_) return;
  std::vector<PaintPoint>& points = strokes_[input_].back().stroke.points;
  const PaintPoint at = ToPicture(x, y);
  // A move that lands on the same picture pixel as the last point adds nothing, so at scales below
  // 1 slow drags do not pile up repeated points.
  if (at == points.back()) return;
  points.push_back(at);
  gtk_widget_queue_draw(canvas_);
}

void PaintPanel::PointerUp() { painting_ = false; }

void PaintPanel::Draw(cairo_t* cr) {
  // Grey is shown when no picture has arrived for the current input, including while a new one is
  // being made.
  if (!picture_ || picture_input_ != input_) {
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
    cairo_paint(cr);
    return;
  }
  double ox = 0, oy = 0;
  OffsetOf(&ox, &oy);
  gdk_cairo_set_source_pixbuf(cr, picture_, ox, oy);
  cairo_paint(cr);
  auto it = strokes_.find(input_);
  if (it == strokes_.end()) return;
  const double scale = Scale();
  cairo_rectangle(cr, ox, oy, gdk_pixbuf_get_width(picture_), gdk_pixbuf_get_height(picture_));
  // Strokes are clipped to the picture, so wide brushes near its edge do not spill onto the
  // surrounding canvas.
  cairo_clip(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Each layer drawn whole and then laid over at half strength, so
  // overlapping strokes do not darken.
  for (size_t layer = 0; layer < layers_.size(); ++layer) {
    cairo_push_group(cr);
    // The first of several layers is what to keep (green); the rest red.
    if (layers_.size() > 1 && layer == 0) cairo_set_source_rgb(cr, 0.1, 0.75, 0.2);
    else cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
    for (const Painted& p : it->second) {
      if (p.layer != layer) continue;
      // Widths and points are stored in picture pixels and divided by scale to get canvas pixels:
      // width 80 at scale 4 draws 20 wide.
      cairo_set_line_width(cr, p.stroke.width / scale);
      const auto& pts = p.stroke.points;
      cairo_move_to(cr, ox + pts[0].x / scale, oy + pts[0].y / scale);
      if (pts.size() == 1) cairo_close_path(cr);  // a round dot with round caps
      for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, ox + pts[i].x / scale, oy + pts[i].y / scale);
      cairo_stroke(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.55);
  }
}

}  // namespace tovu::tools

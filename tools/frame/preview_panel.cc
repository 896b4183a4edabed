/*
 * Shows a preview picture of one input at the slider's time and lets buttons hand that time to the
 * page. Moving the slider, whether by hand, by Seek or by Show's reset, updates the clock label
 * and calls Request. Request keeps one picture in flight and notes any further move in again_.
 * OnPicture drops replies whose generation is no longer the newest, sets the slider's range from
 * the reported duration, and asks again if the slider moved in the meantime.
 */
#include "tools/frame/preview_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "taskkit/task_and_reply.h"
#include "tools/frame/engine.h"
#include "tools/frame/module_page.h"

namespace tovu::tools {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 200;

GtkWidget* PickButton(const char* label, PreviewPanel* panel, const char* which) {
  GtkWidget* b = gtk_button_new_with_label(label);
  // The string is one of the static kButtons literals, so the stored pointer stays valid for the
  // button's whole life.
  g_object_set_data(G_OBJECT(b), "which", const_cast<char*>(which));
  g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, PreviewPanel* p) {
    p->Pick(static_cast<const char*>(g_object_get_data(G_OBJECT(button), "which")));
  }), panel);
  return b;
}

}  // namespace

std::string ClockText(double seconds) {
  if (seconds < 0) seconds = 0;
  const int minutes = static_cast<int>(seconds / 60);
  char text[32];
  // Example: 75.5 seconds gives "1:15.5" and 5 gives "0:05.0", since the width of 4 pads the
  // seconds to two digits. Negative times show as 0.
  std::snprintf(text, sizeof(text), "%d:%04.1f", minutes, seconds - minutes * 60);
  return text;
}

PreviewPanel::PreviewPanel(PreviewFunction preview, const std::vector<std::string>& picks,
                           std::function<void(const std::string&, double)> pick)
    : preview_(std::move(preview)), pick_(std::move(pick)) {
  root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  g_object_ref_sink(root_);
  image_ = gtk_image_new();
  gtk_widget_set_size_request(image_, kWidth, kHeight);
  gtk_box_pack_start(GTK_BOX(root_), image_, FALSE, FALSE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // A placeholder range of 0..1, left insensitive until a picture reports a duration.
  scale_ = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.1);
  gtk_scale_set_draw_value(GTK_SCALE(scale_), FALSE);
  gtk_widget_set_sensitive(scale_, FALSE);
  g_signal_connect_swapped(scale_, "value-changed", G_CALLBACK(+[](PreviewPanel* p) {
    gtk_label_set_text(GTK_LABEL(p->time_), ClockText(p->seconds()).c_str());
    p->Request();
  }), this);
  time_ = gtk_label_new(ClockText(0).c_str());
  gtk_box_pack_start(GTK_BOX(row), scale_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), time_, FALSE, FALSE, 0);
  static const char* const kButtons[][2] = {{"start", "设为开始"}, {"end", "设为结束"}, {"time", "加入此时间"}};
  // Buttons always appear in the fixed start, end, time order, for whichever of them |picks|
  // names.
  for (const auto& [which, label] : kButtons)
    if (std::find(picks.begin(), picks.end(), which) != picks.end())
      gtk_box_pack_start(GTK_BOX(row), PickButton(label, this, which), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(root_), row, FALSE, FALSE, 0);
  gtk_widget_show_all(root_);
}

PreviewPanel::~PreviewPanel() { g_object_unref(root_); }

double PreviewPanel::seconds() const { return gtk_range_get_value(GTK_RANGE(scale_)); }

void PreviewPanel::Show(const std::string& input) {
  if (input == input_) return;
  // input_ changes before the slider is reset, so a value-changed fired by that reset already asks
  // for the new input.
  input_ = input;
  duration_ = 0;
  gtk_range_set_value(GTK_RANGE(scale_), 0);
  if (input_.empty()) {
    // Nothing to show: a picture still on its way is dropped.
    ++generation_;
    gtk_image_clear(GTK_IMAGE(image_));
    gtk_widget_set_sensitive(scale_, FALSE);
    return;
  }
  Request();
}

void PreviewPanel::Seek(double seconds) { gtk_range_set_value(GTK_RANGE(scale_), seconds); }

void PreviewPanel::Pick(const std::string& which) {
  // The buttons do nothing while no input is shown.
  if (!input_.empty()) pick_(which, seconds());
}

void PreviewPanel::Request() {
  if (input_.empty()) return;
  // One picture at a time; a slider dragged meanwhile asks once more when
  // it comes back, for where the slider is then.
  if (in_flight_) {
    again_ = true;
    return;
  }
  in_flight_ = true;
  const int generation = ++generation_;
  auto weak = weak_factory_.GetWeakPtr();
  // The slider's time is read now, so the picture matches where the slider stood when it was asked
  // for.
  ToolWorkers().Post([preview = preview_, input = input_, at = seconds(), weak, generation] {
    PreviewPicture picture = preview(input, at, kWidth, kHeight);
    taskkit::PostTask(kToolUiThread, taskkit::Bind(weak, &PreviewPanel::OnPicture, generation, picture));
  });
}

void PreviewPanel::OnPicture(int generation, PreviewPicture picture) {
  // Cleared for stale replies too, so the follow-up request below can still go out.
  in_flight_ = false;
  if (generation == generation_) {
    error_ = picture.error;
    if (picture.error.empty() && picture.width > 0 && picture.height > 0 &&
        picture.rgb.size() == static_cast<size_t>(picture.width) * picture.height * 3) {
      GBytes* bytes = g_bytes_new(picture.rgb.data(), picture.rgb.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, FALSE, 8, picture.width,
                                                    picture.height, picture.width * 3);
      g_bytes_unref(bytes);
      gtk_image_set_from_pixbuf(GTK_IMAGE(image_), pixbuf);
      g_object_unref(pixbuf);
      ++shown_;
    } else {
      gtk_image_clear(GTK_IMAGE(image_));
    }
    // The range is set only when the duration changes, so repeated pictures of one file leave the
    // slider as it is. A zero duration keeps the old range.
    if (picture.duration > 0 && std::fabs(picture.duration - duration_) > 1e-6) {
      duration_ = picture.duration;
      gtk_range_set_range(GTK_RANGE(scale_), 0, duration_);
    }
    // The slider works only once a duration is known.
    gtk_widget_set_sensitive(scale_, duration_ > 0);
  }
  if (again_) {
    again_ = false;
    // Asks for where the slider is now, not where it was when the move was noted.
    Request();
  }
}

}  // namespace tovu::tools

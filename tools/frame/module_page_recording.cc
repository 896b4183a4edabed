// The small always-on-top control a recorder's page shows while it runs:
// the recorded time (pauses left out), the sound level, pause/resume and
// stop.
#include <cstdio>

#include "tools/frame/module_page.h"
#include "tools/frame/stop_key.h"

namespace tovu::tools {

namespace {

// At 100 ms per tick the elapsed-time label is refreshed ten times a second.
constexpr guint kTickMs = 100;

// The swapped connection passes |data| as the callback's first argument, which is why the lambdas
// take ModulePage*.
GtkWidget* ControlButton(const char* label, GCallback callback, gpointer data) {
  GtkWidget* b = gtk_button_new_with_label(label);
  g_signal_connect_swapped(b, "clicked", callback, data);
  return b;
}

}  // namespace

// Fills control_time_, control_level_, control_pause_, control_stop_ and control_key_, which
// CloseRecordingControl later sets back to null. It also grabs the stop key, which stop_key_ holds
// until the control closes.
GtkWidget* ModulePage::BuildRecordingControl() {
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 6);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  control_time_ = gtk_label_new("00:00:00");
  control_level_ = gtk_level_bar_new_for_interval(0, 1);
  gtk_widget_set_size_request(control_level_, 90, 8);
  gtk_widget_set_valign(control_level_, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(control_level_, "音量");
  // no_show_all keeps the gtk_widget_show_all in ShowRecordingControl from revealing the bar.
  // ShowElapsed shows it once a level of 0 or more comes in.
  gtk_widget_set_no_show_all(control_level_, TRUE);  // shown once sound is measured
  // The button flips the state that paused() reads from link_.
  control_pause_ = ControlButton("暂停", G_CALLBACK(+[](ModulePage* p) { p->SetPaused(!p->paused()); }), this);
  control_stop_ = ControlButton("停止", G_CALLBACK(+[](ModulePage* p) { p->Cancel(); }), this);
  gtk_box_pack_start(GTK_BOX(box), control_time_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), control_level_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), control_pause_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), control_stop_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(outer), box, FALSE, FALSE, 0);
  // The stop key works while another program has the keyboard; when it
  // cannot be had the button is the way to stop, and the control says so.
  std::string why;
  // The key's callback is Cancel, the same as the stop button's. When the grab fails, |why|
  // receives the reason.
  stop_key_ = StopKey::Grab([this] { Cancel(); }, &why);
  // With a key grabbed, the label names StopKey::kName; without one, it shows the failure reason.
  control_key_ = gtk_label_new(stop_key_ ? (std::string("按 ") + StopKey::kName + " 停止录制").c_str() : why.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(control_key_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(control_key_), 28);
  gtk_style_context_add_class(gtk_widget_get_style_context(control_key_), "dim-label");
  gtk_box_pack_start(GTK_BOX(outer), control_key_, FALSE, FALSE, 0);
  return outer;
}

// Opens a window that stays above others, cannot be resized, has no close button and stays off the
// taskbar. The timer calls back through the raw |this|, and control_tick_ keeps its id so
// CloseRecordingControl can remove it.
void ModulePage::ShowRecordingControl() {
  control_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(control_), entry_.label.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(control_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(control_), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(control_), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(control_), TRUE);
  gtk_container_add(GTK_CONTAINER(control_), BuildRecordingControl());
  control_tick_ = g_timeout_add(
      kTickMs, +[](gpointer data) -> gboolean {
        static_cast<ModulePage*>(data)->ShowElapsed();
        return G_SOURCE_CONTINUE;
      },
      this);
  gtk_widget_show_all(control_);
}

// Does nothing unless a recorder link and the control both exist. After changing the pause state
// it redraws the time at once rather than waiting for the next tick.
void ModulePage::SetPaused(bool paused) {
  if (!link_ || !control_) return;
  link_->SetPaused(paused);
  gtk_button_set_label(GTK_BUTTON(control_pause_), paused ? "继续" : "暂停");
  ShowElapsed();
}

void ModulePage::ShowElapsed() {
  if (!control_ || !link_) return;
  // The recorded time is cut to whole seconds. For example, 3725.9 becomes 3725 and shows as
  // 01:02:05, with "已暂停 " in front while paused.
  const int s = static_cast<int>(link_->recorded());
  gchar* text = g_strdup_printf("%s%02d:%02d:%02d", link_->paused() ? "已暂停 " : "", s / 3600, s / 60 % 60,
                                s % 60);
  gtk_label_set_text(GTK_LABEL(control_time_), text);
  g_free(text);
  const double level = link_->level();
  // A negative level means the recorder measures no sound, and the bar stays hidden.
  if (level >= 0) {
    gtk_level_bar_set_value(GTK_LEVEL_BAR(control_level_), level);
    gtk_widget_show(control_level_);
  }
}

// Removes the timer, releases the stop key and destroys the window together with its children. It
// then nulls every control pointer, so the accessors return null, SetPaused and ShowElapsed return
// early, and a second call has nothing left to do.
void ModulePage::CloseRecordingControl() {
  if (control_tick_) g_source_remove(control_tick_);
  control_tick_ = 0;
  stop_key_.reset();
  if (control_) gtk_widget_destroy(control_);
  control_ = control_stop_ = control_time_ = control_pause_ = control_level_ = control_key_ = nullptr;
}

}  // namespace tovu::tools

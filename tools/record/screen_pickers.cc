/*
 * Lets a user pick what to record with the mouse, either on a dimmed full-screen picture or from a
 * list of windows. PickOnScreen allocates an Overlay holding a screenshot of the root window and
 * the top windows (this process's left out), then shows a full-screen popup. When mapped, the
 * popup grabs the seat, and its draw, button, motion and key handlers all share that Overlay.
 * Finish ungrabs, destroys the popup (whose destroy handler frees the Overlay) and only then calls
 * done. AddScreenPickers turns each pick into the record_screen area= or window= option and
 * empties the other.
 */
#include "tools/record/screen_pickers.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/frame/option_picker.h"

namespace tovu::tools::record {

namespace {

constexpr char kHint[] = "拖动鼠标框选录制区域，单击选择窗口；Esc 取消";
// A press and release closer than 4 px on both axes counts as a click and picks a window; any
// larger move is a drag.
constexpr int kClickSlop = 4;  // a press that moves less is a click

// x0,y0 is where the left button went down and x1,y1 where the pointer is now, all in root
// coordinates. hover points into windows, which is filled once and not changed afterwards. width
// and height are the root window's size.
struct Overlay {
  GtkWidget* window = nullptr;
  GdkPixbuf* shot = nullptr;
  std::vector<TopWindow> windows;
  int width = 0, height = 0;
  bool dragging = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const TopWindow* hover = nullptr;
  std::function<void(const ScreenPick&)> done;
};

// done is moved out first because destroying the window deletes |o| through its destroy handler.
// The callback runs only after the grab and the window are gone.
void Finish(Overlay* o, const ScreenPick& pick) {
  if (GdkDisplay* display = gtk_widget_get_display(o->window))
    gdk_seat_ungrab(gdk_display_get_default_seat(display));
  std::function<void(const ScreenPick&)> done = std::move(o->done);
  gtk_widget_destroy(o->window);  // frees |o| (its "destroy" handler)
  done(pick);
}

// Orders the two corners and clamps them to the screen, truncating to int. For x0=400 and x1=100
// on a wide screen, x is 100 and width is 400−100=300.
GdkRectangle Dragged(const Overlay* o) {
  GdkRectangle r;
  r.x = static_cast<int>(std::max(0.0, std::min(o->x0, o->x1)));
  r.y = static_cast<int>(std::max(0.0, std::min(o->y0, o->y1)));
  r.width = static_cast<int>(std::min<double>(o->width, std::max(o->x0, o->x1))) - r.x;
  r.height = static_cast<int>(std::min<double>(o->height, std::max(o->y0, o->y1))) - r.y;
  return r;
}

// |words| with Pango (Chinese needs its font fallback) at |x|, |y| (top
// left; |x| < 0: centred on |width|); their height.
int Words(cairo_t* cr, const std::string& words, int size, double x, double y, int width) {
  // The size is an absolute pixel size, scaled by PANGO_SCALE. Returns the laid-out height in
  // pixels.
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, words.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // A negative x centres the text: (width − text width)/2.
  cairo_move_to(cr, x < 0 ? (width - w) / 2.0 : x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return h;
}

void Outline(cairo_t* cr, const GdkRectangle& r, const std::string& words) {
  cairo_set_source_rgb(cr, 0x1d / 255.0, 0x6f / 255.0, 0xf2 / 255.0);
  cairo_set_line_width(cr, 2);
  // Inset by 1 px so the 2 px stroke stays inside r. The max keeps a tiny rectangle from getting a
  // negative size.
  cairo_rectangle(cr, r.x + 1, r.y + 1, std::max(0, r.width - 2), std::max(0, r.height - 2));
  cairo_stroke(cr);
  // The label goes above the box when there are more than 22 px of room, otherwise below it.
  if (!words.empty()) Words(cr, words, 13, r.x + 4, r.y > 22 ? r.y - 20 : r.y + r.height + 4, 0);
}

// Draws the screenshot dimmed by 45% black, then the dragged or hovered rectangle undimmed with
// its outline and its size or title, and finally the hint. A drag takes precedence over hover.
gboolean Draw(GtkWidget*, cairo_t* cr, Overlay* o) {
  gdk_cairo_set_source_pixbuf(cr, o->shot, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_paint(cr);
  GdkRectangle r{};
  std::string words;
  if (o->dragging) {
    r = Dragged(o);
    words = std::to_string(r.width) + " × " + std::to_string(r.height);
  } else if (o->hover) {
    r = {o->hover->x, o->hover->y, o->hover->width, o->hover->height};
    words = o->hover->title;
  }
  if (r.width > 0 && r.height > 0) {
    // The chosen part at full brightness.
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    gdk_cairo_set_source_pixbuf(cr, o->shot, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    Outline(cr, r, words);
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  Words(cr, kHint, 16, -1, 24, o->width);
  return TRUE;
}

gboolean Pressed(GtkWidget*, GdkEventButton* e, Overlay* o) {
  // The right button cancels with an empty pick, whose kind is kCancelled. Other buttons besides
  // the left are ignored.
  if (e->button == 3) {
    Finish(o, {});
    return TRUE;
  }
  if (e->button != 1) return TRUE;
  o->dragging = true;
  // Root coordinates match the screenshot and window positions because the overlay sits at 0,0.
  o->x0 = o->x1 = e->x_root;
  o->y0 = o->y1 = e->y_root;
  gtk_widget_queue_draw(o->window);
  return TRUE;
}

gboolean Moved(GtkWidget*, GdkEventMotion* e, Overlay* o) {
  if (o->dragging) {
    o->x1 = e->x_root;
    o->y1 = e->y_root;
  } else {
    // While not dragging, tracks the window under the pointer so Draw can outline it.
    o->hover = WindowAt(o->windows, static_cast<int>(e->x_root), static_cast<int>(e->y_root));
  }
  gtk_widget_queue_draw(o->window);
  return TRUE;
}

gboolean Released(GtkWidget*, GdkEventButton* e, Overlay* o) {
  if (e->button != 1 || !o->dragging) return TRUE;
  o->dragging = false;
  o->x1 = e->x_root;
  o->y1 = e->y_root;
  ScreenPick pick;
  // A click picks the window under the press point, so a 1 px move from 350,260 to 351,260 still
  // selects the window there.
  if (std::abs(o->x1 - o->x0) < kClickSlop && std::abs(o->y1 - o->y0) < kClickSlop) {
    const TopWindow* w = WindowAt(o->windows, static_cast<int>(o->x0), static_cast<int>(o->y0));
    // The overlay stays open and dragging is already reset, so the user can try again.
    if (!w) return TRUE;  // a click on the bare desktop chooses nothing
    pick.kind = ScreenPick::kWindow;
    pick.window = w->id;
  } else {
    const GdkRectangle r = Dragged(o);
    // A drag smaller than 2 px on either side is ignored and the overlay stays open.
    if (r.width < 2 || r.height < 2) return TRUE;
    pick.kind = ScreenPick::kArea;
    pick.x = r.x;
    pick.y = r.y;
    pick.width = r.width;
    pick.height = r.height;
  }
  Finish(o, pick);
  return TRUE;
}

gboolean KeyPressed(GtkWidget*, GdkEventKey* e, Overlay* o) {
  // Only Esc does anything; every other key is swallowed.
  if (e->keyval == GDK_KEY_Escape) Finish(o, {});
  return TRUE;
}

}  // namespace

GtkWidget* PickOnScreen(std::function<void(const ScreenPick&)> done) {
  auto* o = new Overlay;
  o->done = std::move(done);
  GdkWindow* root = gdk_get_default_root_window();
  o->width = gdk_window_get_width(root);
  o->height = gdk_window_get_height(root);
  // The picture and the windows as they are before the overlay covers them.
  o->shot = gdk_pixbuf_get_from_window(root, 0, 0, o->width, o->height);
  o->windows = ListTopWindows(getpid());
  // A popup window, placed at 0,0 with the root's size, covering the whole screen.
  o->window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(o->window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(o->window), o->width, o->height);
  gtk_widget_set_app_paintable(o->window, TRUE);
  gtk_widget_add_events(o->window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(o->window, "draw", G_CALLBACK(Draw), o);
  g_signal_connect(o->window, "button-press-event", G_CALLBACK(Pressed), o);
  g_signal_connect(o->window, "motion-notify-event", G_CALLBACK(Moved), o);
  g_signal_connect(o->window, "button-release-event", G_CALLBACK(Released), o);
  g_signal_connect(o->window, "key-press-event", G_CALLBACK(KeyPressed), o);
  // The only place the Overlay and its screenshot are freed, so every path out goes through
  // destroying the window.
  g_signal_connect(o->window, "destroy", G_CALLBACK(+[](GtkWidget*, Overlay* overlay) {
    if (overlay->shot) g_object_unref(overlay->shot);
    delete overlay;
  }), o);
  // Every press and key goes to the overlay until it is answered (a grab
  // needs the window on the screen).
  g_signal_connect(o->window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
    GdkDisplay* display = gtk_widget_get_display(w);
    GdkCursor* cross = gdk_cursor_new_for_display(display, GDK_CROSSHAIR);
    gdk_seat_grab(gdk_display_get_default_seat(display), gtk_widget_get_window(w), GDK_SEAT_CAPABILITY_ALL,
                  TRUE, cross, nullptr, nullptr, nullptr);
    g_object_unref(cross);
    return FALSE;
  }), nullptr);
  gtk_widget_show(o->window);
  return o->window;
}

GtkWidget* PickFromWindowList(GtkWindow* parent, std::function<void(const TopWindow&)> done,
                              GtkWidget** list_out) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons("选择要录制的窗口", parent, GTK_DIALOG_MODAL, "取消",
                                                  GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 460, 360);
  // The vector is on the heap because the response handler reads it later. It is freed with Answer
  // when the connection is destroyed.
  auto* windows = new std::vector<TopWindow>(ListTopWindows(getpid()));
  GtkWidget* list = gtk_list_box_new();
  for (const TopWindow& w : *windows) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* title = gtk_label_new(w.title.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    const std::string size = std::to_string(w.width) + " × " + std::to_string(w.height);
    gtk_box_pack_start(GTK_BOX(row), title, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(size.c_str()), FALSE, FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(row), 6);
    gtk_list_box_insert(GTK_LIST_BOX(list), row, -1);
  }
  // Shown in place of rows when no window is listed.
  GtkWidget* placeholder = gtk_label_new("桌面上没有可录制的窗口");
  gtk_widget_show(placeholder);
  gtk_list_box_set_placeholder(GTK_LIST_BOX(list), placeholder);
  // Activating a row (double-click or Enter) answers OK, like the Select button.
  g_signal_connect_swapped(list, "row-activated", G_CALLBACK(+[](GtkDialog* d) {
    gtk_dialog_response(d, GTK_RESPONSE_OK);
  }), dialog);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), list);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroll, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  if (list_out) *list_out = list;

  struct Answer {
    std::vector<TopWindow>* windows;
    GtkWidget* list;
    std::function<void(const TopWindow&)> done;
  };
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
    auto* a = static_cast<Answer*>(data);
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(a->list));
    // With no selection the index is −1, which fails the bounds check below.
    const int index = row ? gtk_list_box_row_get_index(row) : -1;
    if (response == GTK_RESPONSE_OK && index >= 0 && static_cast<size_t>(index) < a->windows->size()) {
      const TopWindow chosen = (*a->windows)[static_cast<size_t>(index)];
      // chosen and done are copied before destroying the dialog, since that frees Answer and the
      // vector.
      std::function<void(const TopWindow&)> done = a->done;
      gtk_widget_destroy(GTK_WIDGET(d));
      done(chosen);
      return;
    }
    // OK with no valid selection leaves the dialog open; any other response closes it without
    // calling done.
    if (response != GTK_RESPONSE_OK) gtk_widget_destroy(GTK_WIDGET(d));
  }), new Answer{windows, list, std::move(done)}, +[](gpointer data, GClosure*) {
    auto* a = static_cast<Answer*>(data);
    delete a->windows;
    delete a;
  }, GConnectFlags(0));
  return dialog;
}

void AddScreenPickers() {
  // A static flag makes repeated calls register the pickers only once.
  static bool added = false;
  if (added) return;
  added = true;
  using Done = std::function<void(const Options&)>;
  AddOptionPicker({"record_screen", "area", "在屏幕上框选", [](GtkWindow*, Done done) {
    PickOnScreen([done](const ScreenPick& pick) {
      // A cancelled pick matches neither branch, so done is not called and the options stay as
      // they were.
      if (pick.kind == ScreenPick::kArea)
        done({{"area", std::to_string(pick.x) + "," + std::to_string(pick.y) + "," +
                           std::to_string(pick.width) + "," + std::to_string(pick.height)},
              {"window", ""}});
      else if (pick.kind == ScreenPick::kWindow)
        done({{"window", WindowOption(pick.window)}, {"area", ""}});
    });
  }});
  AddOptionPicker({"record_screen", "window", "选择窗口", [](GtkWindow* parent, Done done) {
    PickFromWindowList(parent, [done](const TopWindow& w) {
      done({{"window", WindowOption(w.id)}, {"area", ""}});
    });
  }});
}

}  // namespace tovu::tools::record

/*
 * Wraps a GTK top-level window built from a GtkBuilder skin, together with a platform message
 * window (hwnd_) through which other windows and processes reach it. Toolkit signals, timers,
 * posted messages and the message window all funnel into Dispatch. Dispatch gives HandleMessage
 * the first turn and DefaultHandling the rest. The shared alive_ flag is checked by every deferred
 * callback, so that nothing reaches a window after its teardown. The process-wide windows() list
 * maps message-window handles back to objects for FromHWND. Create builds the window, wraps its
 * named widgets as controls, then calls InitWindow and sends "windowinit". Close either ends a
 * modal run or hides the window and destroys it from an idle callback; DestroyNow tears everything
 * down and calls OnFinalMessage last.
 */
#include "uikit/window_impl_base.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "taskkit/thread.h"
#include "uikit/internal.h"
#include "uikit/uikit.h"
#include "uikit/wke_webkit_ui.h"

namespace tovu::uikit {
namespace {

std::vector<WindowImplBase*>& windows() {
  // Allocated and never freed, so the list outlives static destruction and windows torn down late
  // can still erase themselves.
  static auto* w = new std::vector<WindowImplBase*>();
  return *w;
}

GtkWindow* Gw(void* p) { return GTK_WINDOW(p); }

// Holds its own copy of the alive flag, so a timer that fires after teardown sees false and
// removes itself instead of touching the window.
struct TimerData {
  std::shared_ptr<bool> alive;
  WindowImplBase* window;
  UINT id;
};

// Same guard for the deferred destroy that Close schedules.
struct IdleClose {
  std::shared_ptr<bool> alive;
  WindowImplBase* window;
};

}  // namespace

// Signal trampolines; a friend so they can reach the private dispatch.
struct WindowSignals {
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // Turning the close button into kWmClose lets a subclass refuse by handling it; otherwise
    // DefaultHandling calls Close(0).
    static_cast<WindowImplBase*>(data)->Dispatch(platform::kWmClose, 0, 0);
    return TRUE;  // the window decides; the toolkit destroys nothing
  }
  static void OnSize(GtkWidget* widget, GdkRectangle*, gpointer data) {
    auto* self = static_cast<WindowImplBase*>(data);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    // Height goes in the high 16 bits and width in the low ones; 800×600 gives 0x02580320.
    self->Dispatch(WM_SIZE, 0, static_cast<LPARAM>((h & 0xffff) << 16 | (w & 0xffff)));
  }
  static void OnDpiSignal(GObject*, GParamSpec*, gpointer data) {
    static_cast<WindowImplBase*>(data)->CheckDpi();
  }
  static void OnClicked(GtkButton*, gpointer data) {
    auto* control = static_cast<CControlUI*>(data);
    if (control->GetWindow()) control->GetWindow()->SendNotify(control, "click");
  }
  static void OnToggled(GtkToggleButton*, gpointer data) {
    auto* control = static_cast<CControlUI*>(data);
    if (control->GetWindow()) control->GetWindow()->SendNotify(control, "selectchanged");
  }
  static void OnChanged(GtkEditable*, gpointer data) {
    auto* control = static_cast<CControlUI*>(data);
    if (control->GetWindow()) control->GetWindow()->SendNotify(control, "textchanged");
  }
  static void OnActivate(GtkEntry*, gpointer data) {
    auto* control = static_cast<CControlUI*>(data);
    if (control->GetWindow()) control->GetWindow()->SendNotify(control, "return");
  }
  static gboolean OnTimer(gpointer data) {
    auto* t = static_cast<TimerData*>(data);
    if (!*t->alive) return G_SOURCE_REMOVE;
    t->window->Dispatch(platform::kWmTimer, t->id, 0);
    // The source keeps firing every interval until KillTimer, SetTimer with the same id, or
    // teardown removes it.
    return G_SOURCE_CONTINUE;
  }
  static void OnSizeBoxPress(GtkGestureMultiPress* gesture, gint presses, gdouble x, gdouble y,
                             gpointer data) {
    auto* self = static_cast<WindowImplBase*>(data);
    const int edge = self->SizeBoxEdgeAt(static_cast<int>(x), static_cast<int>(y));
    // Only a single press inside a sizing zone starts a resize. Double presses and presses
    // elsewhere are denied and go on to the children.
    if (edge < 0 || presses != 1) {
      gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
      return;
    }
    // Claimed: the web view below never sees this press.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    const GdkEvent* event =
        gtk_gesture_get_last_event(GTK_GESTURE(gesture),
                                   gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture)));
    gdouble root_x = 0, root_y = 0;
    if (event) gdk_event_get_root_coords(event, &root_x, &root_y);
    // The drag uses button 1 at the press's root coordinates, and falls back to the current time
    // when the gesture has no event.
    gtk_window_begin_resize_drag(GTK_WINDOW(self->native_), static_cast<GdkWindowEdge>(edge), 1,
                                 static_cast<gint>(root_x), static_cast<gint>(root_y),
                                 event ? gdk_event_get_time(event) : GDK_CURRENT_TIME);
  }
  // Capture phase, before any child: a press while a window of another
  // process is modal to this one goes nowhere but raises that window.
  static void OnGuardPress(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer data) {
    auto* self = static_cast<WindowImplBase*>(data);
    // A claimed sequence is swallowed, while a denied one passes on to the children.
    // BlockedByModalPeer also asks the peer to come forward.
    gtk_gesture_set_state(GTK_GESTURE(gesture), self->BlockedByModalPeer()
                                                    ? GTK_EVENT_SEQUENCE_CLAIMED
                                                    : GTK_EVENT_SEQUENCE_DENIED);
  }
  static gboolean OnGuardKey(GtkWidget*, GdkEvent*, gpointer data) {
    // Returning TRUE stops the key event before it reaches the focused widget.
    return static_cast<WindowImplBase*>(data)->BlockedByModalPeer() ? TRUE : FALSE;
  }
  static gboolean OnIdleClose(gpointer data) {
    auto* c = static_cast<IdleClose*>(data);
    // Skips a window that was already destroyed, for example by a modal run or the destructor.
    if (*c->alive) c->window->DestroyNow();
    return G_SOURCE_REMOVE;
  }
};

// The flag stays true until DestroyNow or the destructor; deferred callbacks test it through their
// own copies.
WindowImplBase::WindowImplBase() : alive_(std::make_shared<bool>(true)) {}

WindowImplBase::~WindowImplBase() {
  *alive_ = false;
  // Removing each source runs its destroy notify, which frees the TimerData.
  for (auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  auto& all = windows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (hwnd_) platform::DestroyWindow(hwnd_);
  if (native_) {
    // The screen outlives the window, so its resolution handler must be dropped explicitly.
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(native_)), this);
    g_signal_handlers_disconnect_by_data(native_, this);
    for (auto& [name, control] : controls_)
      g_signal_handlers_disconnect_by_data(control->GetNativeWidget(), control.get());
    controls_.clear();
    // Attached controls belong to their widgets, so they are only detached here, not deleted.
    for (auto& [name, control] : attached_) control->Attach(nullptr, name);
    attached_.clear();
    if (sizebox_gesture_) g_object_unref(sizebox_gesture_);
    sizebox_gesture_ = nullptr;
    if (modal_guard_) g_object_unref(modal_guard_);
    modal_guard_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(native_));
    // Drops the extra reference taken in Create, after the widget is destroyed.
    g_object_unref(native_);
  }
}

// Returns a copy, so callers may loop over it while windows are created or destroyed.
std::vector<WindowImplBase*> WindowImplBase::Windows() { return windows(); }

WindowImplBase* WindowImplBase::FromHWND(Hwnd hwnd) {
  if (!hwnd) return nullptr;
  for (WindowImplBase* w : windows())
    if (w->hwnd_ == hwnd) return w;
  return nullptr;
}

bool WindowImplBase::Create(Hwnd owner, const std::string& title, std::uint32_t style,
                            std::uint32_t ex_style, int x, int y, int cx, int cy) {
  // A second Create on the same object is refused.
  if (native_) return false;
  if (!InitUiKit()) return false;
  GtkBuilder* builder = internal::LoadSkinBuilder(GetSkinFile());
  if (!builder) return false;
  GtkWidget* window = nullptr;
  // A skin provides either a complete "window" or a "root" widget, which is put into a new
  // top-level window.
  GObject* skin_window = gtk_builder_get_object(builder, "window");
  if (skin_window && GTK_IS_WINDOW(skin_window)) {
    window = GTK_WIDGET(skin_window);
  } else if (GObject* root = gtk_builder_get_object(builder, "root"); root && GTK_IS_WIDGET(root)) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(root));
  } else {
    g_warning("uikit: skin \"%s\" has neither \"window\" nor \"root\"", GetSkinFile().c_str());
    g_object_unref(builder);
    return false;
  }
  // The extra reference keeps the window object alive until DestroyNow or the destructor releases
  // it.
  native_ = g_object_ref(window);
  gtk_window_set_title(Gw(native_), title.c_str());
  windows().push_back(this);

  // Style flags in toolkit terms.
  if ((style & WS_POPUP) && !(style & WS_CAPTION)) gtk_window_set_decorated(Gw(native_), FALSE);
  if (style & WS_THICKFRAME) gtk_window_set_resizable(Gw(native_), TRUE);
  // A tool window stays off the taskbar and pager and is hinted as a dialog.
  if (ex_style & WS_EX_TOOLWINDOW) {
    gtk_window_set_skip_taskbar_hint(Gw(native_), TRUE);
    gtk_window_set_skip_pager_hint(Gw(native_), TRUE);
    gtk_window_set_type_hint(Gw(native_), GDK_WINDOW_TYPE_HINT_DIALOG);
  }
  // Remembered because AttachOwner resets keep-above from this value whenever the owner changes.
  topmost_ = (ex_style & WS_EX_TOPMOST) != 0;
  if (topmost_) gtk_window_set_keep_above(Gw(native_), TRUE);
  if (ex_style & WS_EX_LAYERED) {
    // See-through where the skin draws nothing, when a compositor can show
    // it; otherwise the theme's plain background stays.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(native_));
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    // The visual can only be chosen before the window is realized, and only when a compositor can
    // show transparency.
    if (rgba && gdk_screen_is_composited(screen) && !gtk_widget_get_realized(GTK_WIDGET(native_))) {
      gtk_widget_set_visual(GTK_WIDGET(native_), rgba);
      gtk_widget_set_app_paintable(GTK_WIDGET(native_), TRUE);
      // Clears the whole window to transparent with the SOURCE operator; returning FALSE lets the
      // children draw on top.
      g_signal_connect(native_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
        cairo_save(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
      }), nullptr);
    }
  }

  // The owner is set before positioning, so CenterWindow below can centre over it.
  AttachOwner(owner);
  // The size is clamped to the work area; 2000×900 asked on a 1920×1040 area gives 1920×900.
  if (cx > 0 && cy > 0) {
    int area_x = 0, area_y = 0, area_cx = 0, area_cy = 0;
    if (GetWorkArea(&area_x, &area_y, &area_cx, &area_cy)) {
      cx = std::min(cx, area_cx);
      cy = std::min(cy, area_cy);
    }
    gtk_window_resize(Gw(native_), cx, cy);
  }
  // A negative coordinate leaves the position to CenterWindow below.
  if (x >= 0 && y >= 0) gtk_window_move(Gw(native_), x, y);

  g_signal_connect(native_, "delete-event", G_CALLBACK(WindowSignals::OnDelete), this);
  g_signal_connect(native_, "key-press-event", G_CALLBACK(WindowSignals::OnGuardKey), this);
  g_signal_connect(native_, "key-release-event", G_CALLBACK(WindowSignals::OnGuardKey), this);
  {
    GtkGesture* guard = gtk_gesture_multi_press_new(GTK_WIDGET(native_));
    // Button 0 makes the guard react to every mouse button.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(guard), 0);  // every button
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(guard), GTK_PHASE_CAPTURE);
    g_signal_connect(guard, "pressed", G_CALLBACK(WindowSignals::OnGuardPress), this);
    modal_guard_ = guard;
  }
  g_signal_connect(native_, "size-allocate", G_CALLBACK(WindowSignals::OnSize), this);
  g_signal_connect(native_, "notify::scale-factor", G_CALLBACK(WindowSignals::OnDpiSignal), this);
  g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(native_)), "notify::resolution",
                   G_CALLBACK(WindowSignals::OnDpiSignal), this);

  std::weak_ptr<bool> alive = alive_;
  // The callback holds only a weak copy of the flag and drops messages once the window is gone.
  hwnd_ = platform::CreateMessageWindow(
      GetWindowClassName(), title, [this, alive](Hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        auto still = alive.lock();
        return still && *still ? Dispatch(msg, w, l) : 0;
      });
  if (!hwnd_) g_warning("uikit: no message window for \"%s\"", GetWindowClassName().c_str());
  // Installs the base local-only list with no extra messages.
  SetLocalOnlyMessages({});

  // Controls are wrapped only once the message window exists, so their notifications can already
  // reach the window.
  WrapControls(builder);
  g_object_unref(builder);
  dpi_ = GetDpi();
  // Centres when there is no owner among this process's windows or when no position was given.
  if (!owner_native_ || x < 0 || y < 0) CenterWindow();
  InitWindow();
  SendNotify(nullptr, "windowinit");
  if (native_ && (style & WS_VISIBLE)) ShowWindow(platform::kSwShow);
  // False when InitWindow or the "windowinit" handler destroyed the window through DestroyNow.
  return native_ != nullptr;
}

void WindowImplBase::WrapControls(void* b) {
  GSList* objects = gtk_builder_get_objects(GTK_BUILDER(b));
  for (GSList* it = objects; it; it = it->next) {
    // Skips objects that are not widgets and top-level windows, including the window itself.
    if (!GTK_IS_WIDGET(it->data) || GTK_IS_WINDOW(it->data)) continue;
    GtkWidget* w = GTK_WIDGET(it->data);
    const char* id = gtk_buildable_get_name(GTK_BUILDABLE(w));
    // GtkBuilder gives objects without an id generated names starting with "___"; those objects
    // are not wrapped.
    if (!id || g_str_has_prefix(id, "___")) continue;
    std::string name = id;
    std::unique_ptr<CControlUI> control;
    if (CControlUI* attached = internal::AttachedControl(w)) {
      attached->Attach(this, name);  // owned by its widget
      attached_[name] = attached;
      continue;
    }
    // Order matters: check buttons are toggle buttons and toggle buttons are buttons, so the
    // narrower test comes first. Radio buttons are excluded from the check-button branch, so they
    // become COptionUI.
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, internal::CountdownUiGetType())) {
      control = std::make_unique<CAnimationUI>(this, w, name);
    } else if (GTK_IS_CHECK_BUTTON(w) && !GTK_IS_RADIO_BUTTON(w)) {
      control = std::make_unique<CCheckBoxUI>(this, w, name);
    } else if (GTK_IS_TOGGLE_BUTTON(w)) {
      control = std::make_unique<COptionUI>(this, w, name);
    } else if (GTK_IS_BUTTON(w)) {
      control = std::make_unique<CButtonUI>(this, w, name);
    } else if (GTK_IS_LABEL(w)) {
      control = std::make_unique<CLabelUI>(this, w, name);
    } else if (GTK_IS_ENTRY(w) || GTK_IS_TEXT_VIEW(w)) {
      control = std::make_unique<CEditUI>(this, w, name);
    } else if (GTK_IS_NOTEBOOK(w) || GTK_IS_STACK(w)) {
      control = std::make_unique<CTabLayoutUI>(this, w, name);
    } else if (GTK_IS_PROGRESS_BAR(w)) {
      control = std::make_unique<CProgressUI>(this, w, name);
    } else if (GTK_IS_IMAGE(w)) {
      control = std::make_unique<CImageUI>(this, w, name);
    } else {
      control = std::make_unique<CControlUI>(this, w, name);
    }
    CControlUI* c = control.get();
    // The control is the signal data, so teardown can disconnect each control's handlers by it.
    if (GTK_IS_BUTTON(w)) g_signal_connect(w, "clicked", G_CALLBACK(WindowSignals::OnClicked), c);
    if (GTK_IS_TOGGLE_BUTTON(w))
      g_signal_connect(w, "toggled", G_CALLBACK(WindowSignals::OnToggled), c);
    if (GTK_IS_ENTRY(w)) {
      g_signal_connect(w, "changed", G_CALLBACK(WindowSignals::OnChanged), c);
      g_signal_connect(w, "activate", G_CALLBACK(WindowSignals::OnActivate), c);
    }
    // A later widget with the same name replaces the earlier control.
    controls_[name] = std::move(control);
  }
  g_slist_free(objects);
}

bool WindowImplBase::SetLocalOnlyMessages(const std::vector<UINT>& messages) {
  if (!hwnd_) return false;
  // The four base messages are always at the front of the list, whatever the caller passes.
  std::vector<UINT> all = {WM_DESTROY, WM_SIZE, WM_DPICHANGED, platform::kWmTimer};
  all.insert(all.end(), messages.begin(), messages.end());
  return platform::SetLocalOnlyMessages(hwnd_, std::move(all));
}

CControlUI* WindowImplBase::FindControl(const std::string& name) const {
  // When a name exists among both attached and wrapped controls, the attached one wins.
  if (auto it = attached_.find(name); it != attached_.end()) return it->second;
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second.get();
}

void WindowImplBase::SendNotify(CControlUI* sender, const std::string& type, WPARAM wparam,
                                LPARAM lparam) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = sender;
  msg.wParam = wparam;
  msg.lParam = lparam;
  Notify(msg);
}

LRESULT WindowImplBase::Dispatch(UINT msg, WPARAM wparam, LPARAM lparam) {
  // This copy keeps the flag readable even if HandleMessage deleted this; a false flag then skips
  // DefaultHandling, which would use the window.
  std::shared_ptr<bool> alive = alive_;
  bool handled = false;
  LRESULT r = HandleMessage(msg, wparam, lparam, handled);
  if (handled || !*alive) return r;
  return DefaultHandling(msg, wparam, lparam);
}

LRESULT WindowImplBase::DefaultHandling(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case platform::kWmClose:
      Close(0);
      return 0;
    case platform::kWmSysCommand:
      // Masking drops the low four bits, so a system command with bits set there still matches its
      // case.
      switch (wparam & 0xFFF0) {
        case platform::kScMinimize: ShowWindow(platform::kSwMinimize); return 0;
        case platform::kScMaximize: ShowWindow(platform::kSwShowMaximized); return 0;
        case platform::kScRestore: ShowWindow(platform::kSwRestore); return 0;
        // Routed back through Dispatch so a subclass sees kWmClose and can refuse it.
        case platform::kScClose: return Dispatch(platform::kWmClose, 0, 0);
      }
      return 0;
    case platform::kWmTovuShowWindow:
      ShowWindow(static_cast<int>(wparam));
      // The 1 tells the sender the request was carried out.
      return 1;
    case platform::kWmTovuSetForeground:
      BringToFront();
      return 1;
    case platform::kWmTovuQueryIconic:
      return IsMinimized() ? 1 : 0;
    case kWmTovuQueryNativeWindow: {
#ifdef GDK_WINDOWING_X11
      GdkWindow* g = native_ ? gtk_widget_get_window(GTK_WIDGET(native_)) : nullptr;
      // Answers with the X11 window id, which a window of another process uses in AttachOwner; 0
      // off X11 or before realization.
      if (g && GDK_IS_X11_WINDOW(g)) return static_cast<LRESULT>(GDK_WINDOW_XID(g));
#endif
      return 0;
    }
    case kWmTovuModalPeer:
      // lParam 1 records the peer. Any other value clears the peer only when it is the same one,
      // so a late "down" from an old peer leaves a newer peer in place.
      if (lparam == 1) {
        modal_peer_ = static_cast<Hwnd>(wparam);
      } else if (modal_peer_ == static_cast<Hwnd>(wparam)) {
        modal_peer_ = 0;
      }
      return 1;
    case platform::kWmTimer:
      SendNotify(nullptr, "timer", wparam, lparam);
      return 0;
  }
  return 0;
}

LRESULT WindowImplBase::SendMsg(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Synchronous: the result is whatever Dispatch returns.
  return Dispatch(msg, wparam, lparam);
}

bool WindowImplBase::PostMsg(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Goes through the message window when there is one; otherwise a task on this thread delivers
  // the message only if the window is still alive.
  if (hwnd_) return platform::PostMsg(hwnd_, msg, wparam, lparam);
  std::weak_ptr<bool> alive = alive_;
  return taskkit::PostTaskToCurrentThread([this, alive, msg, wparam, lparam] {
    if (auto a = alive.lock(); a && *a) Dispatch(msg, wparam, lparam);
  });
}

void WindowImplBase::CenterWindow() {
  if (!native_) return;
  int w = 0, h = 0;
  gtk_window_get_size(Gw(native_), &w, &h);
  GdkRectangle area{};
  // Centres over a visible owner of this process, else on the primary monitor's work area, or the
  // first monitor when none is primary.
  if (owner_native_ && gtk_widget_get_visible(GTK_WIDGET(owner_native_))) {
    gtk_window_get_position(Gw(owner_native_), &area.x, &area.y);
    gtk_window_get_size(Gw(owner_native_), &area.width, &area.height);
  } else {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(native_));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    gdk_monitor_get_workarea(monitor, &area);
  }
  // The max(0, …) pins a window larger than the area to the area's top-left. For an 800-wide
  // window in a 1920-wide area at x 0, x is 560.
  gtk_window_move(Gw(native_), area.x + std::max(0, (area.width - w) / 2),
                  area.y + std::max(0, (area.height - h) / 2));
}

void WindowImplBase::ShowWindow(int cmd) {
  if (!native_) return;
  GtkWindow* w = Gw(native_);
  switch (cmd) {
    case platform::kSwHide:
      gtk_widget_hide(GTK_WIDGET(w));
      break;
    case platform::kSwShowNoActivate:
      // Focus-on-map is off only for this show, then restored for later ones.
      gtk_window_set_focus_on_map(w, FALSE);
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_set_focus_on_map(w, TRUE);
      break;
    case platform::kSwMinimize:
    case platform::kSwShowMinimized:
      gtk_widget_show(GTK_WIDGET(w));
      // The window is shown first, since hiding is not minimizing.
      gtk_window_iconify(w);
      break;
    case platform::kSwShowMaximized:
      gtk_window_maximize(w);
      gtk_widget_show(GTK_WIDGET(w));
      break;
    case platform::kSwShowNormal:
    case platform::kSwRestore:
      // A minimized window that was maximized keeps its maximized state when deiconified.
      if (IsMaximized() && !IsMinimized()) gtk_window_unmaximize(w);
      gtk_window_deiconify(w);
      gtk_widget_show(GTK_WIDGET(w));
      break;
    default:  // kSwShow and the rest
      gtk_window_deiconify(w);
      gtk_widget_show(GTK_WIDGET(w));
      break;
  }
}

void WindowImplBase::BringToFront() {
  if (!native_) return;
  gtk_window_deiconify(Gw(native_));
  gtk_window_present(Gw(native_));
}

void WindowImplBase::BeginMoveDrag() {
  if (!native_) return;
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(native_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(native_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!g || !pointer) return;
  gint x = 0, y = 0;
  GdkModifierType mask{};
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_get_device_position(g, pointer, nullptr, nullptr, &mask);
  // Starts a move only while button 1 is held; otherwise this does nothing.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gtk_window_begin_move_drag(Gw(native_), 1, x, y, gtk_get_current_event_time());
}

bool WindowImplBase::IsVisible() const {
  return native_ && gtk_widget_get_visible(GTK_WIDGET(native_));
}

namespace {

struct AfterPaint {
  std::function<void()> done;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
};

void OnAfterPaint(GdkFrameClock* clock, gpointer data) {
  auto* wait = static_cast<AfterPaint*>(data);
  // One-shot: disconnects itself, releases the clock and frees its data before calling done, since
  // done may delete the window.
  g_signal_handler_disconnect(clock, wait->handler);
  std::function<void()> done = std::move(wait->done);
  g_object_unref(wait->clock);
  delete wait;
  done();
}

}  // namespace

void WindowImplBase::RunAfterNextPaint(std::function<void()> done) {
  GdkFrameClock* clock = native_ && gtk_widget_get_visible(GTK_WIDGET(native_))
                             ? gtk_widget_get_frame_clock(GTK_WIDGET(native_))
                             : nullptr;
  // A hidden or unrealized window never paints, so done runs at once.
  if (!clock) {
    done();
    return;
  }
  // The clock is referenced until the after-paint handler has run.
  auto* wait = new AfterPaint{std::move(done), GDK_FRAME_CLOCK(g_object_ref(clock)), 0};
  wait->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), wait);
  // Queues a redraw so a paint, and with it after-paint, surely follows.
  gtk_widget_queue_draw(GTK_WIDGET(native_));
}

bool WindowImplBase::IsMinimized() const {
  GdkWindow* g = native_ ? gtk_widget_get_window(GTK_WIDGET(native_)) : nullptr;
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
}

bool WindowImplBase::IsMaximized() const {
  return native_ && gtk_window_is_maximized(Gw(native_));
}

void WindowImplBase::SetTitle(const std::string& title) {
  if (!native_) return;
  gtk_window_set_title(Gw(native_), title.c_str());
  // Keeps the message window's text in step with the title.
  if (hwnd_) platform::SetMsgWindowText(hwnd_, title);
}

void WindowImplBase::ResizeClient(int cx, int cy) {
  // A non-positive width or height is ignored.
  if (native_ && cx > 0 && cy > 0) gtk_window_resize(Gw(native_), cx, cy);
}

void WindowImplBase::GetSize(int* cx, int* cy) const {
  int w = 0, h = 0;
  if (native_) gtk_window_get_size(Gw(native_), &w, &h);
  if (cx) *cx = w;
  if (cy) *cy = h;
}

void WindowImplBase::SetMinSize(int cx, int cy) {
  if (!native_) return;
  int area_x = 0, area_y = 0, area_cx = 0, area_cy = 0;
  // The minimum is clamped to the work area, so the window can always fit on the monitor.
  if (GetWorkArea(&area_x, &area_y, &area_cx, &area_cy)) {
    cx = std::min(cx, area_cx);
    cy = std::min(cy, area_cy);
  }
  GdkGeometry hints{};
  hints.min_width = cx;
  hints.min_height = cy;
  gtk_window_set_geometry_hints(Gw(native_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void WindowImplBase::AttachOwner(Hwnd owner) {
  // Drops any earlier transient link before the new owner is set.
  if (owner_native_) gtk_window_set_transient_for(Gw(native_), nullptr);
  owner_ = owner;
  owner_native_ = nullptr;
  // Restores the window's own topmost setting, since an owner in another process forces keep-above
  // below.
  gtk_window_set_keep_above(Gw(native_), topmost_ ? TRUE : FALSE);
  // The owner is a window of this process: the toolkit's transient link is enough.
  if (WindowImplBase* ours = FromHWND(owner); ours && ours->native_) {
    owner_native_ = ours->native_;
    gtk_window_set_transient_for(Gw(native_), Gw(owner_native_));
    return;
  }
  if (!owner) return;
  // Another process's window: kept above, and transient for its toolkit
  // window where the display can say so, so the desktop keeps the two
  // together.
  gtk_window_set_keep_above(Gw(native_), TRUE);
#ifdef GDK_WINDOWING_X11
  LRESULT id = 0;
  // Asks the other process for its native window id, waiting at most 2 s; without an id only
  // keep-above remains.
  if (!platform::SendMsgTimeout(owner, kWmTovuQueryNativeWindow, 0, 0, 2000, &id) || id == 0) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(native_));
  if (!GDK_IS_X11_DISPLAY(display)) return;
  gtk_widget_realize(GTK_WIDGET(native_));
  GdkWindow* mine = gtk_widget_get_window(GTK_WIDGET(native_));
  // The foreign window may vanish at any moment, so X errors are trapped and ignored.
  gdk_x11_display_error_trap_push(display);
  GdkWindow* theirs = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(id));
  if (mine && theirs) gdk_window_set_transient_for(mine, theirs);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (theirs) g_object_unref(theirs);
#endif
}

void WindowImplBase::TellOwnerModal(bool up) {
  // Only owners in other processes are told; this process's owners are made insensitive in
  // ShowModal instead. told_owner_modal_ keeps repeated calls from posting twice.
  if (!owner_ || !hwnd_ || FromHWND(owner_)) return;
  if (up == told_owner_modal_) return;
  told_owner_modal_ = up;
  platform::PostMsg(owner_, kWmTovuModalPeer, hwnd_, up ? 1 : 0);
}

void WindowImplBase::SetOwner(Hwnd owner) {
  if (!native_ || owner == owner_) return;
  // During a modal run the old owner is told the run ended, and the new owner is told it started.
  const bool modal = modal_loop_ != nullptr;
  if (modal) TellOwnerModal(false);
  AttachOwner(owner);
  if (modal) TellOwnerModal(true);
}

bool WindowImplBase::BlockedByModalPeer() {
  if (!modal_peer_) return false;
  // A peer that went without a word blocks nothing.
  if (!platform::IsWindow(modal_peer_)) {
    modal_peer_ = 0;
    return false;
  }
  // Raises the peer, so the user sees what is blocking this window.
  platform::PostMsg(modal_peer_, platform::kWmTovuSetForeground, 0, 0);
  return true;
}

int WindowImplBase::ShowModal() {
  // Refused while a modal run is already active on this window.
  if (!native_ || modal_loop_) return 0;
  WindowImplBase* owner = FromHWND(owner_);
  // This process's owner is made insensitive for the run.
  if (owner && owner->native_) gtk_widget_set_sensitive(GTK_WIDGET(owner->native_), FALSE);
  gtk_window_set_modal(Gw(native_), TRUE);
  ShowWindow(platform::kSwShow);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  modal_loop_ = loop;
  TellOwnerModal(true);
  // A Close that came before the run leaves closing_ set, so the loop is skipped.
  if (!closing_) internal::RunNestedLoop(loop);
  TellOwnerModal(false);
  modal_loop_ = nullptr;
  g_main_loop_unref(loop);
  // The result is the value passed to Close. A run ended any other way, such as QuitMessageLoop,
  // returns 0.
  int result = closing_ ? modal_result_ : 0;
  // The owner may have gone while we ran.
  if (WindowImplBase* o = FromHWND(owner_); o && o->native_) {
    gtk_widget_set_sensitive(GTK_WIDGET(o->native_), TRUE);
    o->BringToFront();
  }
  // Marked closing so a Close during teardown is ignored.
  closing_ = true;
  DestroyNow();  // may delete this
  return result;
}

void WindowImplBase::Close(int result) {
  // Repeated calls are ignored, so the first result given wins.
  if (!native_ || closing_) return;
  closing_ = true;
  modal_result_ = result;
  // In a modal run the loop is only ended; ShowModal then does the teardown.
  if (modal_loop_) {
    g_main_loop_quit(static_cast<GMainLoop*>(modal_loop_));
    return;
  }
  // Hidden now but destroyed from an idle callback, so the current handler can finish while the
  // object is still alive.
  gtk_widget_hide(GTK_WIDGET(native_));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, WindowSignals::OnIdleClose,
                  new IdleClose{alive_, this},
                  [](gpointer p) { delete static_cast<IdleClose*>(p); });
}

void WindowImplBase::DestroyNow() {
  if (!native_) return;
  TellOwnerModal(false);
  // WM_DESTROY is dispatched while the window and its controls still exist.
  Dispatch(WM_DESTROY, 0, 0);
  *alive_ = false;
  for (auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  auto& all = windows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (hwnd_) platform::DestroyWindow(hwnd_);
  hwnd_ = 0;
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(native_)), this);
  g_signal_handlers_disconnect_by_data(native_, this);
  for (auto& [name, control] : controls_)
    g_signal_handlers_disconnect_by_data(control->GetNativeWidget(), control.get());
  for (auto& [name, control] : attached_) control->Attach(nullptr, name);
  attached_.clear();
  controls_.clear();
  if (sizebox_gesture_) g_object_unref(sizebox_gesture_);
  sizebox_gesture_ = nullptr;
  if (modal_guard_) g_object_unref(modal_guard_);
  modal_guard_ = nullptr;
  GtkWidget* window = GTK_WIDGET(native_);
  // Cleared before destruction, so calls made by signals during it find no window and a second
  // DestroyNow returns at once.
  native_ = nullptr;
  gtk_widget_destroy(window);
  g_object_unref(window);
  OnFinalMessage();  // last: it may delete this
}

bool WindowImplBase::SetTimer(UINT id, int elapse_ms) {
  if (!native_ || elapse_ms < 0) return false;
  // Setting an id again replaces its timer.
  KillTimer(id);
  // The destroy notify frees the TimerData whenever the source is removed.
  timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(elapse_ms),
                                   WindowSignals::OnTimer, new TimerData{alive_, this, id},
                                   [](gpointer p) { delete static_cast<TimerData*>(p); });
  return true;
}

bool WindowImplBase::KillTimer(UINT id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  g_source_remove(it->second);
  timers_.erase(it);
  return true;
}

int WindowImplBase::GetDpi() const {
  GdkScreen* screen = native_ ? gtk_widget_get_screen(GTK_WIDGET(native_)) : gdk_screen_get_default();
  // The screen's resolution is already in logical pixels (the toolkit
  // divides the desktop's setting by its own scale factor).
  double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
  // An unknown resolution (-1 or 0) counts as 96.
  if (resolution <= 0) resolution = 96;
  // Rounded, so 120.4 gives 120.
  return static_cast<int>(std::lround(resolution));
}

bool WindowImplBase::GetWorkArea(int* x, int* y, int* cx, int* cy) const {
  GdkDisplay* display = native_ ? gtk_widget_get_display(GTK_WIDGET(native_)) : gdk_display_get_default();
  if (!display) return false;
  GdkWindow* window = native_ ? gtk_widget_get_window(GTK_WIDGET(native_)) : nullptr;
  // Uses the window's own monitor when it has one, else the primary monitor, else the first.
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // An empty work area counts as no answer.
  if (area.width <= 0 || area.height <= 0) return false;
  if (x) *x = area.x;
  if (y) *y = area.y;
  if (cx) *cx = area.width;
  if (cy) *cy = area.height;
  return true;
}

bool WindowImplBase::SetIcon(const std::string& path) {
  if (!native_) return false;
  GList* icons = nullptr;
  GdkPixbuf* original = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(path.c_str(), size, size, nullptr);
    // The loader keeps the picture's aspect ratio, so a non-square result is rejected. A 32×16
    // picture asked at 32 gives 32×16, which is then scaled to 32×32 from the original.
    if (icon && (gdk_pixbuf_get_width(icon) != size || gdk_pixbuf_get_height(icon) != size)) {
      g_object_unref(icon);
      icon = nullptr;
    }
    if (!icon) {
      // A bitmap smaller than the size asked for is scaled up.
      if (!original) original = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
      if (original) icon = gdk_pixbuf_scale_simple(original, size, size, GDK_INTERP_HYPER);
    }
    if (icon) icons = g_list_append(icons, icon);
  }
  if (original) g_object_unref(original);
  if (!icons) return false;
  // The list is freed right after, dropping this function's references.
  gtk_window_set_icon_list(Gw(native_), icons);
  g_list_free_full(icons, g_object_unref);
  return true;
}

bool WindowImplBase::SetIconFromSkin(const std::string& skin_picture) {
  if (!native_) return false;
  GdkPixbuf* original = internal::LoadSkinPixbuf(skin_picture);
  if (!original) return false;
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    // An original of exactly this size is reused; every other size is scaled from it.
    GdkPixbuf* icon = gdk_pixbuf_get_width(original) == size && gdk_pixbuf_get_height(original) == size
                          ? GDK_PIXBUF(g_object_ref(original))
                          : gdk_pixbuf_scale_simple(original, size, size, GDK_INTERP_HYPER);
    if (icon) icons = g_list_append(icons, icon);
  }
  g_object_unref(original);
  if (!icons) return false;
  gtk_window_set_icon_list(Gw(native_), icons);
  g_list_free_full(icons, g_object_unref);
  return true;
}

void WindowImplBase::SetSizeBox(int left, int top, int right, int bottom) {
  // Negative widths count as zero.
  sizebox_[0] = std::max(0, left);
  sizebox_[1] = std::max(0, top);
  sizebox_[2] = std::max(0, right);
  sizebox_[3] = std::max(0, bottom);
  // The zones are updated on every call, but the gesture is created only once, and only when the
  // window exists.
  if (!native_ || sizebox_gesture_) return;
  GtkGesture* gesture = gtk_gesture_multi_press_new(GTK_WIDGET(native_));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), GDK_BUTTON_PRIMARY);
  // Before the children: the zones lie over the web view.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
  g_signal_connect(gesture, "pressed", G_CALLBACK(WindowSignals::OnSizeBoxPress), this);
  sizebox_gesture_ = gesture;
}

int WindowImplBase::SizeBoxEdgeAt(int x, int y) const {
  if (!native_ || IsMaximized()) return -1;
  int cx = 0, cy = 0;
  GetSize(&cx, &cy);
  const double scale = GetDpiScale();
  // Zones are in logical units scaled by the DPI factor; 4 at scale 1.5 gives 6 pixels.
  auto zone = [&](int side) { return static_cast<int>(std::lround(sizebox_[side] * scale)); };
  const bool left = x < zone(0), top = y < zone(1);
  const bool right = x >= cx - zone(2), bottom = y >= cy - zone(3);
  // Points outside the window are no edge at all.
  if (x < 0 || y < 0 || x >= cx || y >= cy) return -1;
  // Corners are tested before sides, so a point in two zones resizes diagonally.
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return -1;
}

void WindowImplBase::CheckDpi() {
  int dpi = GetDpi();
  if (dpi == dpi_) return;
  dpi_ = dpi;
  // The DPI goes in both halves of wParam; 120 gives 0x00780078.
  Dispatch(WM_DPICHANGED, static_cast<WPARAM>((dpi & 0xffff) << 16 | (dpi & 0xffff)), 0);
}

}  // namespace tovu::uikit

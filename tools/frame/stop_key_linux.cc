#include "tools/frame/stop_key.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

// Last: X11's macros would rename words in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tovu::tools {

namespace {

constexpr unsigned kModifiers = ControlMask | Mod1Mask;  // Ctrl+Alt
constexpr KeySym kKey = XK_s;

// Caps Lock and Num Lock must not hide the key: grab it with each.
constexpr unsigned kLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

struct StopKey::State {
  Display* display = nullptr;
  Window root = 0;
  KeyCode code = 0;
  std::function<void()> pressed;
};

namespace {

GdkFilterReturn Filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* s = static_cast<StopKey::State*>(data);
  const XEvent* e = static_cast<const XEvent*>(native);
  if (e->type != KeyPress || e->xkey.keycode != s->code) return GDK_FILTER_CONTINUE;
  if ((e->xkey.state & ~(LockMask | Mod2Mask)) != kModifiers) return GDK_FILTER_CONTINUE;
  // The callback may end the grab (and this State): call a copy.
  std::function<void()> pressed = s->pressed;
  pressed();
  return GDK_FILTER_REMOVE;
}

void Ungrab(StopKey::State* s) {
  for (unsigned lock : kLocks) XUngrabKey(s->display, s->code, kModifiers | lock, s->root);
  XFlush(s->display);
}

}  // namespace

StopKey::StopKey(std::unique_ptr<State> state) : s_(std::move(state)) {}

StopKey::~StopKey() {
  gdk_window_remove_filter(gdk_get_default_root_window(), Filter, s_.get());
  Ungrab(s_.get());
}

std::unique_ptr<StopKey> StopKey::Grab(std::function<void()> pressed, std::string* why) {
  GdkDisplay* gdisplay = gdk_display_get_default();
  if (!gdisplay || !GDK_IS_X11_DISPLAY(gdisplay)) {
    *why = std::string("快捷键 ") + kName + " 只在 X11 桌面上可用";
    return nullptr;
  }
  auto s = std::make_unique<State>();
  s->display = GDK_DISPLAY_XDISPLAY(gdisplay);
  s->root = DefaultRootWindow(s->display);
  s->code = XKeysymToKeycode(s->display, kKey);
  s->pressed = std::move(pressed);
  if (s->code == 0) {
    *why = std::string("键盘上没有快捷键 ") + kName + " 的按键";
    return nullptr;
  }
  // A combination another program holds answers the grab with BadAccess.
  gdk_x11_display_error_trap_push(gdisplay);
  for (unsigned lock : kLocks)
    XGrabKey(s->display, s->code, kModifiers | lock, s->root, False, GrabModeAsync, GrabModeAsync);
  XSync(s->display, False);
  if (gdk_x11_display_error_trap_pop(gdisplay) != 0) {
    gdk_x11_display_error_trap_push(gdisplay);
    Ungrab(s.get());
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    *why = std::string("快捷键 ") + kName + " 已被其他程序占用，请用“停止”按钮";
    return nullptr;
  }
  gdk_window_add_filter(gdk_get_default_root_window(), Filter, s.get());
  return std::unique_ptr<StopKey>(new StopKey(std::move(s)));
}

}  // namespace tovu::tools

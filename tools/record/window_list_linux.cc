#include "tools/record/window_list.h"

#include <cstdio>
#include <memory>

// Last: X11's macros would rename words in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovu::tools::record {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// |property| of |w| as an array of |type| items of |format| bits; empty when
// it is not set.
std::vector<unsigned long> Property(Display* d, Window w, const char* property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1 << 16, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data && format == 32 && actual == type) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // 32-bit items come as longs
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

std::string Title(Display* d, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  if (!title.empty()) return title;
  XTextProperty text{};
  if (XGetWMName(d, w, &text) && text.value) {
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &n) >= Success && n > 0 && list) title = list[0];
    if (list) XFreeStringList(list);
    XFree(text.value);
  }
  return title;
}

// The client window the user knows: |w| itself when it has a title, else a
// titled child (a window manager's frame holds the client).
Window Client(Display* d, Window w) {
  if (!Title(d, w).empty()) return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i)
      if (!Title(d, children[i]).empty()) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::vector<TopWindow> ListTopWindows(long skip_pid) {
  std::vector<TopWindow> windows;
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
  if (!d) return windows;
  Display* x = d.get();
  const Window root = DefaultRootWindow(x);
  // A window manager keeps the list of its clients, bottom first; without
  // one the root's children are the top-level windows.
  std::vector<unsigned long> ids = Property(x, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (ids.empty()) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(x, root, &r, &parent, &children, &n))
      for (unsigned i = 0; i < n; ++i) ids.push_back(children[i]);
    if (children) XFree(children);
  }
  // A window that goes away while it is looked at is no error.
  auto old = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  for (unsigned long id : ids) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, id, &attributes) || attributes.map_state != IsViewable) continue;
    const Window client = Client(x, id);
    if (!client) continue;
    if (skip_pid) {
      std::vector<unsigned long> pid = Property(x, client, "_NET_WM_PID", XA_CARDINAL);
      if (!pid.empty() && static_cast<long>(pid[0]) == skip_pid) continue;
    }
    TopWindow w;
    w.id = client;
    w.title = Title(x, client);
    XWindowAttributes shown;
    if (!XGetWindowAttributes(x, client, &shown)) continue;
    Window child = 0;
    XTranslateCoordinates(x, client, root, 0, 0, &w.x, &w.y, &child);
    w.width = shown.width;
    w.height = shown.height;
    windows.push_back(w);
  }
  XSync(x, False);
  XSetErrorHandler(old);
  return windows;
}

const TopWindow* WindowAt(const std::vector<TopWindow>& windows, int x, int y) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (x >= it->x && y >= it->y && x < it->x + it->width && y < it->y + it->height) return &*it;
  return nullptr;
}

std::string WindowOption(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%lx", id);
  return text;
}

}  // namespace tovu::tools::record

// Test window for the capture engine, on plain Xlib.
//   capture_pattern_window pattern X Y W H   the pattern of PatternPixel
//   capture_pattern_window scroll X Y W H    3*H rows of ContentPixel, the
//                                            wheel scrolls by 40 rows
// Runs until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/testing/pattern.h"

using namespace tovu::capture::testing;

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const bool scroll = std::strcmp(argv[1], "scroll") == 0;
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;  // exactly where asked, with or without a window manager
  attrs.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask;
  Window win = XCreateWindow(d, RootWindow(d, screen), x, y, w, h, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  const int content_h = scroll ? 3 * h : h;
  XImage* img = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                             nullptr, w, content_h, 32, 0);
  img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * content_h));
  for (int j = 0; j < content_h; ++j)
    for (int i = 0; i < w; ++i)
      XPutPixel(img, i, j, scroll ? ContentPixel(i, j) : PatternPixel(i, j));
  GC gc = XCreateGC(d, win, 0, nullptr);
  int offset = 0;
  XMapRaised(d, win);
  pollfd fds[1] = {{ConnectionNumber(d), POLLIN, 0}};
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ButtonPress && scroll) {
        if (e.xbutton.button == Button5) offset = std::min(offset + 40, content_h - h);
        if (e.xbutton.button == Button4) offset = std::max(offset - 40, 0);
        XPutImage(d, win, gc, img, 0, offset, 0, 0, w, h);
      } else if (e.type == Expose || e.type == MapNotify) {
        XPutImage(d, win, gc, img, 0, offset, 0, 0, w, h);
        XSync(d, False);
      }
    }
    XFlush(d);
    poll(fds, 1, -1);
  }
}

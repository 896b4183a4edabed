// Time from starting Lumicraft.exe the way the hub does after a capture
// ("-f=<capture event id> -l=<picture>") to the picture showing in the
// editor: the window titled "截图编辑" is viewable and the pixel in its
// middle has the picture's middle colour. Run through
// bench/picture_editor_open.sh, which makes the pictures and the display.
//
//   picture_editor_open <Lumicraft.exe> <picture> <rgb hex of its middle> [runs]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Title(Display* d, Window w) {
  Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, name, 0, 256, False, utf8, &type, &format, &count, &rest, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

int Channel(unsigned long pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

// Whether the editor shows |rgb| in its middle.
bool PictureShown(Display* d, unsigned long rgb) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
  bool shown = false;
  for (unsigned int i = 0; i < n && !shown; ++i) {
    if (Title(d, children[i]) != "截图编辑") continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    XImage* image = XGetImage(d, children[i], a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!image) continue;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    shown = true;
    for (int shift : {16, 8, 0}) shown = shown && std::abs(Channel(p, shift) - Channel(rgb, shift)) <= 8;
  }
  if (children) XFree(children);
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <Lumicraft.exe> <picture> <rgb hex> [runs]\n", argv[0]);
    return 2;
  }
  const unsigned long rgb = std::strtoul(argv[3], nullptr, 16);
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const std::string list = std::string("-l=") + argv[2];
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execl(argv[1], argv[1], "-f=100204179", list.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    double ms = -1;
    while (true) {
      const double elapsed =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (PictureShown(d, rgb)) {
        ms = elapsed;
        break;
      }
      if (elapsed > 20000 || waitpid(pid, nullptr, WNOHANG) == pid) break;
      usleep(1000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (ms < 0) {
      std::fprintf(stderr, "the editor did not show the picture\n");
      return 1;
    }
    times.push_back(ms);
    usleep(200000);  // let the server forget the last window
  }
  std::sort(times.begin(), times.end());
  std::printf("%.0f\n", times[times.size() / 2]);
  XCloseDisplay(d);
  return 0;
}

// What bench/hub_start.sh needs besides the shell:
//
//   hub_bench_helper tray             owns the X11 tray selection until killed,
//                                     so that the hub hides to the tray under Xvfb
//   hub_bench_helper post <message>   posts <message> (hex or decimal) to the
//                                     hub's main window; exit 1 when none runs
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hub/core/hub_messages.h"
#include "platform/msgwin/msgwin.h"

namespace {

int OwnTraySelection() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const int screen = DefaultScreen(display);
  const Window owner = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  XSetSelectionOwner(display, XInternAtom(display, name.c_str(), False), owner, CurrentTime);
  XSync(display, False);
  std::printf("tray selection owned\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);  // dock requests are ignored: no icon is drawn
  }
}

int PostToHub(const char* message) {
  const unsigned long msg = std::strtoul(message, nullptr, 0);
  const tovu::platform::Hwnd hub = tovu::platform::FindMsgWindow(
      std::string(tovu::hub::kMainWindowClass), std::string(tovu::hub::kMainWindowTitle));
  if (hub == 0) return 1;
  return tovu::platform::PostMsg(hub, static_cast<tovu::platform::UINT>(msg), 0, 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "tray") return OwnTraySelection();
  if (argc == 3 && std::string(argv[1]) == "post") return PostToHub(argv[2]);
  std::fprintf(stderr, "usage: hub_bench_helper tray | post <message>\n");
  return 2;
}

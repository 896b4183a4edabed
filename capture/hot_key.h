// The global key Ctrl+Shift+A.
//
// On X11 a passive grab of the key on the root window (also with Caps Lock
// and Num Lock on), watched by a thread of its own with its own display
// connection. A key another program already grabbed is logged and left to
// it. In a Wayland session the desktop portal's global shortcuts are used
// when the portal offers them (the desktop may ask the user to confirm);
// otherwise an X grab where there is an X display, else the key is logged as
// unavailable.
//
// Threads: Start and Stop on one thread; |on_press| runs on the hot key's
// own thread.
#pragma once

#include <functional>
#include <memory>

namespace tovu::capture {

class HotKey {
 public:
  HotKey();
  ~HotKey();  // Stop()
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  // True when the key is grabbed and watched.
  bool Start(std::function<void()> on_press);
  void Stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tovu::capture

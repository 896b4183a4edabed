// The desktop portal's global shortcuts, for Ctrl+Shift+A on Wayland.
//
// Threads: Bind, Loop and Close on one thread that has pushed a GLib
// context of its own as thread default; Quit from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace tovu::capture {

// Whether the session's portal has the global shortcuts interface.
bool PortalOffersGlobalShortcuts(GDBusConnection* connection);

class ShortcutPortal {
 public:
  ShortcutPortal();
  ~ShortcutPortal();
  // Creates a session and binds the shortcut (preferred trigger
  // Ctrl+Shift+A). Waits for the portal's answers, which may take as long
  // as the desktop's confirmation. False when refused.
  bool Bind(GDBusConnection* connection, std::function<void()> on_press);
  // Delivers activations (to |on_press|) until Quit().
  void Loop();
  // Ends Bind's wait or Loop; any thread.
  void Quit();
  // Closes the session.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::atomic<bool> stopping_{false};
  std::atomic<GMainContext*> context_{nullptr};
  std::atomic<GMainLoop*> loop_{nullptr};
};

}  // namespace tovu::capture

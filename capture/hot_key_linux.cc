// Hot key on X11 through its own XCB connection: the grab's error comes back
// as a reply (no process-wide error handler to share with the toolkit).
#include "capture/hot_key.h"

#include <gio/gio.h>

#include <glib.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/shortcut_portal.h"

namespace tovu::capture {
namespace {

// Keysym values are compared against the server's keyboard map. The keycodes that carry them are
// looked up when Start runs.
constexpr uint32_t kKeysymA = 0x61;  // "a"
constexpr uint32_t kKeysymNumLock = 0xff7f;

// Keycodes that produce |keysym| in the first column of the keyboard map.
std::vector<xcb_keycode_t> KeycodesOf(xcb_connection_t* c, uint32_t keysym) {
  // This stays empty when the mapping request fails or no keycode carries |keysym|, and callers
  // then grab nothing.
  std::vector<xcb_keycode_t> codes;
  const xcb_setup_t* setup = xcb_get_setup(c);
  // The whole keycode range is fetched in one request. With min 8 and max 255 that is 248 rows of
  // |per| keysyms each, row i starting at syms[i * per].
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  if (!map) return codes;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  const int per = map->keysyms_per_keycode;
  for (int i = 0; i < count; ++i) {
    // Only the first two keysyms of a row are checked, so a keycode also matches when |keysym| is
    // its shifted symbol. The break keeps each keycode listed once.
    for (int j = 0; j < per && j < 2; ++j) {
      if (syms[i * per + j] == keysym) {
        codes.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + i));
        break;
      }
    }
  }
  free(map);
  return codes;
}

// The modifier bit Num Lock sits on (Mod2 on most keyboards).
uint16_t NumLockMask(xcb_connection_t* c) {
  // The mask falls back to Mod2 when the modifier map can't be read or no Num Lock keycode appears
  // in it.
  const std::vector<xcb_keycode_t> numlock = KeycodesOf(c, kKeysymNumLock);
  uint16_t mask = XCB_MOD_MASK_2;
  xcb_get_modifier_mapping_reply_t* mods =
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (!mods) return mask;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
  const int per = mods->keycodes_per_modifier;
  // The eight modifier rows are Shift, Lock, Control and Mod1 to Mod5, each with |per| keycode
  // slots where 0 is empty. A Num Lock keycode in row 4 gives 1 << 4, which is Mod2. If it sits in
  // several rows, the last row wins.
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < per; ++k) {
      for (xcb_keycode_t code : numlock) {
        if (code != 0 && codes[m * per + k] == code) mask = static_cast<uint16_t>(1u << m);
      }
    }
  }
  free(mods);
  return mask;
}

}  // namespace

// Both paths share this state. The portal path fills |portal| and |thread|, while the X path fills
// |connection|, |wake| and |thread|. Stop tells the two apart by |portal|.
struct HotKey::State {
  xcb_connection_t* connection = nullptr;
  // The X thread polls the read end of this pipe, and Stop writes to the other end to end that
  // thread.
  int wake[2] = {-1, -1};
  std::unique_ptr<ShortcutPortal> portal;
  std::thread thread;
};

namespace {

// The portal's global shortcut on a thread with a context of its own; false
// when the session's portal does not offer it.
std::unique_ptr<HotKey::State> StartPortal(std::function<void()> on_press) {
  // The bus reference moves into the thread, which drops it when it finishes. It is dropped here
  // only when the portal is not used.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus || !PortalOffersGlobalShortcuts(bus)) {
    if (bus) g_object_unref(bus);
    return nullptr;
  }
  auto state = std::make_unique<HotKey::State>();
  state->portal = std::make_unique<ShortcutPortal>();
  ShortcutPortal* portal = state->portal.get();
  // Bind runs on the new thread, so Start returns true before the portal has answered. A failed
  // Bind is only logged, and the thread then ends.
  state->thread = std::thread([portal, bus, on_press = std::move(on_press)] {
    // The context is pushed as thread default so that GDBus callbacks started on this thread are
    // dispatched by it rather than by the program's main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    if (portal->Bind(bus, on_press)) {
      portal->Loop();
      portal->Close();
    } else {
      g_message("Scrivo: the desktop portal did not bind Ctrl+Shift+A; the capture options stay "
                "reachable from the hub");
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
  });
  return state;
}

}  // namespace

HotKey::HotKey() = default;
HotKey::~HotKey() { Stop(); }

bool HotKey::Start(std::function<void()> on_press) {
  // A second Start keeps the running key and ignores the new |on_press|.
  if (state_) return true;
  const char* display = std::getenv("DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const bool has_x = display && *display;
  // On Wayland an X grab only sees keys while an X program has the focus:
  // the portal's global shortcut comes first there.
  if ((session && std::strcmp(session, "wayland") == 0) || (!has_x && std::getenv("WAYLAND_DISPLAY"))) {
    // In a Wayland session that also has an X display, a missing portal falls through to the X
    // grab below.
    if ((state_ = StartPortal(on_press))) return true;
    if (!has_x) {
      g_message("Scrivo: the desktop portal offers no global shortcuts; Ctrl+Shift+A is "
                "unavailable");
      return false;
    }
  }
  if (!has_x) {
    g_message("Scrivo: no X display; Ctrl+Shift+A is unavailable");
    return false;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    g_message("Scrivo: cannot reach the X display; Ctrl+Shift+A is unavailable");
    return false;
  }
  // The grabs go on the first screen's root window, so the key is seen whichever window has the
  // focus.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint16_t base = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
  const uint16_t numlock = NumLockMask(c);
  // A passive grab matches only the exact modifier state. So each keycode is grabbed four times:
  // Ctrl+Shift alone, with Caps Lock, with Num Lock, and with both.
  const uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, numlock,
                               static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numlock)};
  bool taken = false;
  int grabbed = 0;
  for (xcb_keycode_t code : KeycodesOf(c, kKeysymA)) {
    for (uint16_t extra : variants) {
      // Each grab is checked with a round trip. The server answers with an error when another
      // client already holds that key and modifier set.
      xcb_generic_error_t* error = xcb_request_check(
          c, xcb_grab_key_checked(c, 1, root, base | extra, code, XCB_GRAB_MODE_ASYNC,
                                  XCB_GRAB_MODE_ASYNC));
      if (error) {
        taken = true;
        free(error);
      } else {
        ++grabbed;
      }
    }
  }
  // One refused variant gives up the whole key, and disconnecting releases the grabs that did
  // succeed. A count of zero means no keycode carries 'a'.
  if (taken || grabbed == 0) {
    g_message("Scrivo: Ctrl+Shift+A is taken by another program; the capture options stay "
              "reachable from the hub");
    xcb_disconnect(c);
    return false;
  }
  auto state = std::make_unique<State>();
  state->connection = c;
  if (pipe(state->wake) != 0) {
    xcb_disconnect(c);
    return false;
  }
  const int wake = state->wake[0];
  state->thread = std::thread([c, wake, on_press = std::move(on_press)] {
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      // Events already read into XCB's queue would not wake poll, so the queue is drained before
      // every wait.
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // Masking the top bit also counts presses sent by other clients. Releases and all other
        // events are dropped.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) on_press();
        free(event);
      }
      if (xcb_connection_has_error(c)) return;
      // A failed poll, such as one interrupted by a signal, just retries.
      if (poll(fds, 2, -1) < 0) continue;
      // Any activity on the wake pipe ends the thread, even with events still pending.
      if (fds[1].revents) return;
    }
  });
  state_ = std::move(state);
  return true;
}

void HotKey::Stop() {
  if (!state_) return;
  if (state_->portal) {
    // The portal path has no pipe or connection. Quit ends the thread's loop so that join returns.
    state_->portal->Quit();
    if (state_->thread.joinable()) state_->thread.join();
    state_.reset();
    return;
  }
  // The byte wakes the thread's poll. The join comes before the disconnect so the thread never
  // uses a freed connection.
  if (write(state_->wake[1], "x", 1) < 0) {
  }
  if (state_->thread.joinable()) state_->thread.join();
  xcb_disconnect(state_->connection);
  close(state_->wake[0]);
  close(state_->wake[1]);
  state_.reset();
}

}  // namespace tovu::capture

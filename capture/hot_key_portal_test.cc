// The hot key in a Wayland session: against a stand-in for the desktop
// portal on a private session bus.
#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <future>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <string>

#include "capture/hot_key.h"
#include "gtest/gtest.h"
#include "tests/support/hermetic.h"

namespace tovu::capture {
namespace {

// Only these two methods and the version property are registered, so GDBus rejects any other call
// on the interface before it reaches Call.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The portal's side: answers each request with a Response signal, as the
// real portal does, and records the bound shortcut.
struct FakePortal {
  // The connection and the registration id are released in Stop, after the serving thread has
  // ended.
  GDBusConnection* connection = nullptr;
  guint object = 0;
  std::mutex mu;  // the strings below are written on the portal's thread
  std::string session;
  std::string trigger;
  std::string sender;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Copies one recorded string under |mu|, e.g. Get(&FakePortal::trigger), so the test thread
  // never reads while Call writes.
  std::string Get(std::string FakePortal::*field) {
    std::lock_guard<std::mutex> lock(mu);
    return this->*field;
  }

  // A sender ":1.42" with handle_token "abc" gives .../request/1_42/abc: the leading colon is
  // dropped and dots become underscores. Without a token, "t" is used.
  static std::string RequestPath(const std::string& sender, GVariant* options) {
    const char* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string s = sender.substr(1);
    for (char& c : s)
      if (c == '.') c = '_';
    return "/org/freedesktop/portal/desktop/request/" + s + "/" + token;
  }

  // Any method other than CreateSession is handled as BindShortcuts. The caller's unique name is
  // kept so that Activate can address signals to it.
  static void Call(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*,
                   const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                   gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    std::lock_guard<std::mutex> lock(self->mu);
    self->sender = sender;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    GVariant* options = nullptr;
    // CreateSession's only argument is its options. The session path is built from
    // session_handle_token, or "s" when that is absent, and returned as session_handle.
    if (std::string(method) == "CreateSession") {
      options = g_variant_get_child_value(params, 0);
      const char* token = "s";
      g_variant_lookup(options, "session_handle_token", "&s", &token);
      self->session = "/org/freedesktop/portal/desktop/session/x/" + std::string(token);
      g_variant_builder_add(&results, "{sv}", "session_handle",
                            g_variant_new_string(self->session.c_str()));
    } else {
      // The BindShortcuts arguments are session, shortcuts, parent window and options. The
      // preferred_trigger of the first shortcut's properties is recorded, and stays empty when
      // absent.
      options = g_variant_get_child_value(params, 3);
      GVariant* shortcuts = g_variant_get_child_value(params, 1);
      GVariant* first = g_variant_get_child_value(shortcuts, 0);
      GVariant* props = g_variant_get_child_value(first, 1);
      const char* trigger = "";
      g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
      self->trigger = trigger;
      g_variant_unref(props);
      g_variant_unref(first);
      g_variant_unref(shortcuts);
    }
    const std::string path = RequestPath(sender, options);
    g_variant_unref(options);
    // The reply carries the request path. Then a Response with code 0 and the results goes to the
    // caller alone, since the caller is the signal's destination.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    g_dbus_connection_emit_signal(c, sender, path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(ua{sv})", 0u, &results), nullptr);
  }
  // Every property read, which here can only be version, returns 1.
  static GVariant* Property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(1);
  }

  // Serves on a thread of its own: the code under test waits for answers
  // synchronously.
  void Start(const std::string& address) {
    // |ready| lives on Start's stack. The thread may reference it because Start does not return
    // until the value is set.
    std::promise<void> ready;
    thread = std::thread([this, address, &ready] {
      // The context becomes thread default before connecting and registering, so incoming calls
      // are dispatched by this thread's loop and not by the test's.
      context = g_main_context_new();
      g_main_context_push_thread_default(context);
      loop = g_main_loop_new(context, FALSE);
      Serve(address);
      // The value is set only after the name is requested and the object registered, so a HotKey
      // started afterwards finds the portal.
      ready.set_value();
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    ready.get_future().wait();
  }
  // The loop stops and the thread is joined before the object is unregistered, so Call can't run
  // during teardown.
  void Stop() {
    g_main_loop_quit(loop);
    thread.join();
    g_dbus_connection_unregister_object(connection, object);
    g_object_unref(connection);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  void Serve(const std::string& address) {
    // Opens a message bus client connection that authenticates and registers on the private bus at
    // |address|.
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Takes the desktop portal's well-known name so that calls addressed to it reach this
    // connection. The reply is not checked.
    g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "RequestName",
                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {Call, Property, nullptr, {}};
    object = g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                               info->interfaces[0], &vtable, this, nullptr,
                                               nullptr);
    g_dbus_node_info_unref(info);
  }
  // Signals an activation of "capture-options" for |session_handle| to the last caller. The flush
  // makes sure it has left before the test starts waiting.
  void Activate(const std::string& session_handle) {
    g_dbus_connection_emit_signal(
        connection, Get(&FakePortal::sender).c_str(), "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.GlobalShortcuts", "Activated",
        g_variant_new("(ost@a{sv})", session_handle.c_str(), "capture-options", guint64{0},
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }
};

// Each check first dispatches, without blocking, everything pending on the test thread's default
// context, then asks |done|.
bool PumpUntil(const std::function<bool()>& done) {
  return tovu::testing::WaitFor([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

TEST(HotKeyPortalTest, WaylandSessionUsesThePortalsGlobalShortcut) {
  // A private session bus for this program only.
  gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                   const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"),
                   nullptr};
  GPid pid;
  gint out = -1;
  // dbus-daemon prints its address on stdout, which is read through |out| up to the first newline.
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                       nullptr, &pid, nullptr, &out, nullptr, nullptr));
  // The bus ends with the test, also when an assertion ends it early.
  std::unique_ptr<void, std::function<void(void*)>> bus_guard(reinterpret_cast<void*>(1), [pid](void*) {
    kill(pid, SIGTERM);
    g_spawn_close_pid(pid);
  });
  std::string address;
  char ch;
  while (read(out, &ch, 1) == 1 && ch != '\n') address += ch;
  ASSERT_FALSE(address.empty());
  // With DISPLAY unset, the X grab is ruled out, so Start can succeed only through the portal.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  g_setenv("XDG_SESSION_TYPE", "wayland", TRUE);
  g_setenv("WAYLAND_DISPLAY", "wayland-test", TRUE);
  g_unsetenv("DISPLAY");

  {
    // No portal on the bus and no X display: the key is unavailable.
    HotKey key;
    // No portal owns its name on the bus yet, so Start fails.
    EXPECT_FALSE(key.Start([] {}));
  }

  FakePortal portal;
  portal.Start(address);
  std::atomic<int> presses{0};
  {
    HotKey key;
    // Start returns before binding finishes on the hot key's thread, so the test waits until Call
    // has recorded a trigger.
    ASSERT_TRUE(key.Start([&] { ++presses; }));
    ASSERT_TRUE(PumpUntil([&] { return !portal.Get(&FakePortal::trigger).empty(); }));
    EXPECT_EQ(portal.Get(&FakePortal::trigger), "CTRL+SHIFT+a");
    // An activation for a session other than the recorded one is sent first and must not reach
    // |on_press|; only the second one should.
    portal.Activate("/org/freedesktop/portal/desktop/session/x/other");
    portal.Activate(portal.Get(&FakePortal::session));
    ASSERT_TRUE(PumpUntil([&] { return presses.load() >= 1; }));
    EXPECT_EQ(presses.load(), 1) << "another session's activation is not ours";
    // The hot key stops while the portal is still serving, then the portal stops, and bus_guard
    // ends the bus process last.
    key.Stop();
  }
  portal.Stop();
}

}  // namespace
}  // namespace tovu::capture

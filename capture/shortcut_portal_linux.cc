// Ctrl+Shift+A through the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts), for Wayland sessions: a session
// is created, the shortcut bound with Ctrl+Shift+A as preferred trigger
// (the desktop may ask the user), and every "Activated" signal of the
// session is a press.
#include "capture/shortcut_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <string>

namespace tovu::capture {
namespace {

// Well-known bus name and object path of the desktop portal, used for every call and signal match
// here.
constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
// The id the shortcut is bound under; Activated signals with any other id are ignored.
constexpr char kShortcutId[] = "capture-options";

// Builds the request object path from the caller's unique name without its leading ':' and with
// dots turned into underscores, plus the token: ":1.42" with "tovu_s1" gives
// ".../request/1_42/tovu_s1".
std::string RequestPath(GDBusConnection* c, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(c) + 1;  // without ':'
  for (char& ch : sender)
    if (ch == '.') ch = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Calls |method| whose answer comes as the Response signal of a request
// object; runs |context| until it arrives. The results, or null on failure.
GVariant* CallWithResponse(GDBusConnection* c, GMainContext* context, const char* method,
                           GVariant* parameters, const std::string& token,
                           const std::atomic<bool>& stopping) {
  // code starts at 2 so a wait that ends without a Response, after a failed call or a Quit, counts
  // as failure.
  struct Wait {
    bool done = false;
    guint32 code = 2;
    GVariant* results = nullptr;
  } wait;
  const std::string path = RequestPath(c, token);
  const guint sub = g_dbus_connection_signal_subscribe(
      c, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* params, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        // "@a{sv}" hands back a reference to the results that this function then owns.
        g_variant_get(params, "(u@a{sv})", &w->code, &w->results);
        w->done = true;
      },
      &wait, nullptr);
  // Subscribed before the call: the bus sees the match rule first, so the
  // answer cannot slip past.
  GError* error = nullptr;
  // Blocks with the default timeout; the reply only proves the request was accepted, the real
  // answer comes by signal.
  GVariant* reply = g_dbus_connection_call_sync(c, kPortalName, kPortalPath, kShortcutsInterface,
                                                method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    while (!wait.done && !stopping) g_main_context_iteration(context, TRUE);
  } else {
    g_message("Scrivo: global shortcuts portal %s failed: %s", method, error->message);
    g_error_free(error);
  }
  // Unsubscribed before returning so the callback can no longer write into the Wait on this stack.
  g_dbus_connection_signal_unsubscribe(c, sub);
  // Only results with code 0 are returned, and the caller owns them; any other code yields null.
  if (wait.code != 0 && wait.results) {
    g_variant_unref(wait.results);
    wait.results = nullptr;
  }
  return wait.results;
}

}  // namespace

// Any reply to the Properties.Get of "version" within five seconds means the interface is present;
// errors are dropped.
bool PortalOffersGlobalShortcuts(GDBusConnection* c) {
  GVariant* reply = g_dbus_connection_call_sync(
      c, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsInterface, "version"), nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Owns references to the context, loop and connection, released in Close; activated is the
// Activated subscription id, and session is the session object path.
struct ShortcutPortal::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  std::string session;
  guint activated = 0;
  std::function<void()> on_press;
};

ShortcutPortal::ShortcutPortal() = default;
ShortcutPortal::~ShortcutPortal() = default;

bool ShortcutPortal::Bind(GDBusConnection* connection, std::function<void()> on_press) {
  // Runs on the caller's thread, which then runs Loop().
  auto state = std::make_unique<State>();
  // Takes the context the caller pushed as thread default, and publishes it and the loop before
  // the stopping check so a Quit from another thread can wake this one.
  state->context = g_main_context_ref_thread_default();
  context_ = state->context;
  state->loop = g_main_loop_new(state->context, FALSE);
  loop_ = state->loop;
  if (stopping_) return false;
  state->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  state->on_press = std::move(on_press);
  // Makes each Bind's tokens unique in the process: the second Bind uses "tovu_s2",
  // "tovu_session2" and "tovu_b2".
  static std::atomic<int> counter{0};
  const std::string n = std::to_string(++counter);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(("tovu_s" + n).c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(("tovu_session" + n).c_str()));
  // The token passed here must equal handle_token so the subscribed path is the request object the
  // portal creates.
  GVariant* results = CallWithResponse(connection, state->context, "CreateSession",
                                       g_variant_new("(a{sv})", &options), "tovu_s" + n, stopping_);
  const char* session = nullptr;
  // On failure the state moves to state_ so Close releases its references; the session is still
  // empty, so no Session.Close is sent.
  if (!results || !g_variant_lookup(results, "session_handle", "&s", &session)) {
    if (results) g_variant_unref(results);
    state_ = std::move(state);
    Close();
    return false;
  }
  // Copied before the unref because "&s" points into the results.
  state->session = session;
  g_variant_unref(results);

  // Subscribed before BindShortcuts so no activation after binding is missed; the State pointer
  // stays valid after the move into state_, since moving the unique_ptr keeps the object.
  state->activated = g_dbus_connection_signal_subscribe(
      connection, kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* params, gpointer data) {
        auto* s = static_cast<State*>(data);
        const char* session = nullptr;
        const char* id = nullptr;
        g_variant_get_child(params, 0, "&o", &session);
        g_variant_get_child(params, 1, "&s", &id);
        if (s->session == session && std::string(id) == kShortcutId) s->on_press();
      },
      state.get(), nullptr);

  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string("Tovu截图设置"));
  g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string("CTRL+SHIFT+a"));
  // The shortcut carries only a preferred trigger; the desktop may ask the user and choose
  // another.
  g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &props);
  GVariantBuilder bind_options;
  g_variant_builder_init(&bind_options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&bind_options, "{sv}", "handle_token",
                        g_variant_new_string(("tovu_b" + n).c_str()));
  results = CallWithResponse(
      connection, state->context, "BindShortcuts",
      g_variant_new("(oa(sa{sv})sa{sv})", state->session.c_str(), &shortcuts, "", &bind_options),
      "tovu_b" + n, stopping_);
  // Moved before the check so Close can clean up on both paths, including the session now held.
  state_ = std::move(state);
  if (!results) {
    Close();
    return false;
  }
  g_variant_unref(results);
  return true;
}

// Returns at once when Bind failed or Quit has already been called.
void ShortcutPortal::Loop() {
  if (state_ && !stopping_) g_main_loop_run(state_->loop);
}

// The flag is set first so the loops see it when woken; quitting the loop ends Loop, and waking
// the context ends a blocking iteration in CallWithResponse.
void ShortcutPortal::Quit() {
  stopping_ = true;
  if (GMainLoop* loop = loop_.load()) g_main_loop_quit(loop);
  if (GMainContext* context = context_.load()) g_main_context_wakeup(context);
}

// Asks the portal to close the session with a two-second timeout whose result is ignored. The
// atomics are cleared before the references are released, and Quit acts only on non-null values.
void ShortcutPortal::Close() {
  if (!state_) return;
  if (state_->activated) g_dbus_connection_signal_unsubscribe(state_->connection, state_->activated);
  if (!state_->session.empty())
    g_dbus_connection_call_sync(state_->connection, kPortalName, state_->session.c_str(),
                              "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  loop_ = nullptr;
  context_ = nullptr;
  g_main_loop_unref(state_->loop);
  g_object_unref(state_->connection);
  g_main_context_unref(state_->context);
  state_.reset();
}

}  // namespace tovu::capture

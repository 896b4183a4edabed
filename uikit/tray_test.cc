/*
 * Tests CTrayIcon and CMyMenuWnd against TrayOwner, a window that records every menu command and
 * tray callback it receives. The tests cover the menu built from "menu.xml", item activation, the
 * X11 fallback's left and right clicks, and the menu window's placement, buttons and ways of
 * closing. The StatusNotifier path runs as a pair of tests: the outer one starts a private
 * dbus-daemon and reruns this program on it, filtered to the inner one. The inner test owns a fake
 * watcher, so the icon takes the StatusNotifier path, then calls the item's Activate over the bus.
 */
#include "uikit/tray.h"

#include <gio/gio.h>
#include <glib-object.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/hermetic.h"
#include "uikit/testing/test_util.h"
#include "uikit/uikit.h"
#include "uikit/testing/clicks.h"

namespace tovu::uikit {
namespace {

constexpr UINT kTrayCallback = platform::kWmUser + 1;  // 0x401
// Only needs to differ from kTrayCallback, so HandleMessage can tell menu commands from tray
// callbacks.
constexpr UINT kMenuCommand = 0x479;

// Marks both test messages handled, so DefaultHandling never sees them; every other message goes
// to the base handling unchanged.
class TrayOwner : public WindowImplBase {
 public:
  std::vector<std::string> commands;
  std::vector<std::pair<WPARAM, LPARAM>> tray_calls;

 protected:
  std::string GetWindowClassName() const override { return "UikitTrayOwner"; }
  std::string GetSkinFile() override { return "test_main.xml"; }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
    if (msg == kMenuCommand) {
      // The MenuCommand behind wParam is valid only during this call, so its name is copied out at
      // once.
      commands.push_back(reinterpret_cast<MenuCommand*>(w)->name);
      handled = true;
    } else if (msg == kTrayCallback) {
      tray_calls.emplace_back(w, l);
      handled = true;
    }
    return 0;
  }
};

// Icon id 7 is passed to Create, so 7 is what must come back as wParam in the tray callback below.
TEST(TrayTest, MenuFromSkinSendsItemNamesToTheOwner) {
  ASSERT_TRUE(InitUiKit());
  TrayOwner owner;
  ASSERT_TRUE(owner.Create(0, "tray owner", WS_OVERLAPPEDWINDOW));
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(&owner, "tovu-uikit-test", "dialog-information", "Tovu中心",
                          kTrayCallback, "menu.xml", kMenuCommand, 7));
  EXPECT_TRUE(tray.IsCreated());
  // The order is the order of the items in the skin's GtkMenu, and their names are their ids.
  EXPECT_EQ(tray.menu()->ItemNames(),
            (std::vector<std::string>{"menu_main", "menu_exit_setting", "menu_exit"}));
  EXPECT_EQ(tray.menu()->ItemText("menu_main"), "显示主界面");
  EXPECT_EQ(tray.menu()->ItemText("menu_exit_setting"), "退出设置");
  EXPECT_EQ(tray.menu()->ItemText("menu_exit"), "退出");

  EXPECT_TRUE(tray.menu()->Activate("menu_exit"));
  EXPECT_TRUE(tray.menu()->Activate("menu_main"));
  // An unknown name returns false and sends nothing, so only two commands reach the owner.
  EXPECT_FALSE(tray.menu()->Activate("menu_none"));
  EXPECT_EQ(owner.commands, (std::vector<std::string>{"menu_exit", "menu_main"}));

  // SecondaryActivate reports like a left click: wParam is the icon id (7) and lParam is
  // WM_LBUTTONUP.
  tray.SecondaryActivate();
  ASSERT_EQ(owner.tray_calls.size(), 1u);
  EXPECT_EQ(owner.tray_calls[0].first, 7u);
  EXPECT_EQ(owner.tray_calls[0].second, WM_LBUTTONUP);

  tray.Remove();
  EXPECT_FALSE(tray.IsCreated());
  tray.SecondaryActivate();  // nothing once removed
  EXPECT_EQ(owner.tray_calls.size(), 1u);
}

TEST(TrayTest, LeftClickOnTheX11TrayIconActivates) {
  ASSERT_TRUE(InitUiKit());
  // No StatusNotifier host in the test's session: the X11 tray is used.
  TrayOwner owner;
  ASSERT_TRUE(owner.Create(0, "tray owner 3", WS_OVERLAPPEDWINDOW));
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(&owner, "tovu-uikit-test-x11", "dialog-information", "Tovu中心",
                          kTrayCallback, "menu.xml", kMenuCommand, 9));
  // The fallback icon may not exist right after Create, so the loop runs until it does.
  ASSERT_TRUE(testing::RunUntil([&] { return tray.GetFallbackIcon() != nullptr; }));
  // Emitting the icon's "activate" signal acts as a left click; the callback arrives before the
  // emit returns, so no wait is needed before the checks.
  g_signal_emit_by_name(tray.GetFallbackIcon(), "activate");
  ASSERT_EQ(owner.tray_calls.size(), 1u);
  EXPECT_EQ(owner.tray_calls[0].first, 9u);
  EXPECT_EQ(owner.tray_calls[0].second, WM_LBUTTONUP);
  EXPECT_TRUE(owner.commands.empty()) << "a left click is no menu choice";
  tray.Remove();
}

// The X11 tray's right click asks the owner, which opens the menu as the
// suite's own window at the pointer.
TEST(TrayTest, RightClickOpensTheMenuWindowAtThePointer) {
  ASSERT_TRUE(InitUiKit());
  TrayOwner owner;
  ASSERT_TRUE(owner.Create(0, "tray owner 4", WS_OVERLAPPEDWINDOW));
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(&owner, "tovu-uikit-test-menu", "dialog-information", "Tovu中心",
                          kTrayCallback, "menu.xml", kMenuCommand, 4));
  ASSERT_TRUE(testing::RunUntil([&] { return tray.GetFallbackIcon() != nullptr; }));
  // The arguments are button 3 and activation time 0. Only the owner is told (WM_RBUTTONUP);
  // opening the menu is left to the owner, which the test does itself below.
  g_signal_emit_by_name(tray.GetFallbackIcon(), "popup-menu", 3u, 0u);
  ASSERT_EQ(owner.tray_calls.size(), 1u);
  EXPECT_EQ(owner.tray_calls[0].first, 4u);
  EXPECT_EQ(owner.tray_calls[0].second, WM_RBUTTONUP);
  EXPECT_TRUE(owner.commands.empty());

  CMyMenuWnd* menu = tray.menu();
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // The display is synced so that ShowWindowAtPointer reads the pointer at (400, 500) and not an
  // older position.
  gdk_device_warp(pointer, gdk_display_get_default_screen(display), 400, 500);
  gdk_display_sync(display);
  ASSERT_TRUE(menu->ShowWindowAtPointer(92));
  auto* window = static_cast<GtkWindow*>(menu->GetMenuWindow());
  ASSERT_TRUE(window);
  int x = -1, y = -1;
  gtk_window_get_position(window, &x, &y);
  EXPECT_EQ(x, 400);
  // The window is raised by 92 pixels from the pointer: y = 500 - 92 = 408, and x stays at 400.
  EXPECT_EQ(y, 500 - 92);
  // Its buttons are the menu's items, in order, with their texts.
  std::vector<std::string> labels;
  // The window's single child is the container holding one button per item, listed in menu order.
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
  for (GList* it = buttons; it; it = it->next)
    labels.push_back(gtk_widget_get_name(GTK_WIDGET(it->data)) + std::string("=") +
                     gtk_button_get_label(GTK_BUTTON(it->data)));
  g_list_free(buttons);
  EXPECT_EQ(labels, (std::vector<std::string>{"menu_main=显示主界面", "menu_exit_setting=退出设置",
                                              "menu_exit=退出"}));

  // Near the screen's corner it stays on the screen.
  ASSERT_TRUE(menu->ShowWindowAt(100000, 100000));
  // ShowWindowAt closes the open window first, so a new GtkWindow takes its place.
  EXPECT_NE(menu->GetMenuWindow(), window) << "the open one was replaced";
  window = static_cast<GtkWindow*>(menu->GetMenuWindow());
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  GdkRectangle area{};
  // Asking for (100000, 100000) must push the window back so that its right and bottom edges stay
  // inside the work area of the monitor at (0, 0).
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_point(display, 0, 0), &area);
  EXPECT_LE(x + width, area.x + area.width);
  EXPECT_LE(y + height, area.y + area.height);

  // Choosing an item closes the window and sends the item's name.
  EXPECT_FALSE(tovu::uikit::testing::ClickWindowItem(*menu, "menu_none"));
  // Choosing closes the window first, then sends the command the way Activate does.
  EXPECT_TRUE(tovu::uikit::testing::ClickWindowItem(*menu, "menu_exit_setting"));
  EXPECT_FALSE(menu->IsWindowOpen());
  EXPECT_EQ(owner.commands, std::vector<std::string>{"menu_exit_setting"});
  // A closed window has no buttons left to click.
  EXPECT_FALSE(tovu::uikit::testing::ClickWindowItem(*menu, "menu_main")) << "closed";

  // A click outside and Escape close it without a command.
  for (bool escape : {false, true}) {
    ASSERT_TRUE(menu->ShowWindowAt(300, 300));
    GtkWidget* w = GTK_WIDGET(menu->GetMenuWindow());
    // Synthetic events are used; x = -50 lies left of the window, so the press is outside it.
    GdkEvent* event = gdk_event_new(escape ? GDK_KEY_PRESS : GDK_BUTTON_PRESS);
    // Referenced because gdk_event_free drops the reference the event holds on its window.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
    if (escape) {
      event->key.keyval = GDK_KEY_Escape;
    } else {
      event->button.x = -50;
      event->button.y = 20;
      event->button.button = 1;
      gdk_event_set_device(event, pointer);
    }
    // The event is dispatched synchronously, so the window is already closed when this returns.
    gtk_main_do_event(event);
    gdk_event_free(event);
    EXPECT_FALSE(menu->IsWindowOpen()) << (escape ? "escape" : "outside");
  }
  // Neither the outside click nor Escape added a command; only the earlier choice is recorded.
  EXPECT_EQ(owner.commands.size(), 1u);
  tray.Remove();
}

// A StatusNotifier watcher and host on this process's session bus, as a
// desktop's panel is: records the item that registers.
struct FakeWatcher {
  // The unique bus name of the connection that registered the item; the inner test calls Activate
  // on it.
  std::string item_sender;
  // The object path of the registered item.
  std::string item_path;
  bool owned = false;

  bool Start(GDBusConnection* bus) {
    static const char kXml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          // The argument may be a bus name or a path. Only a value starting with '/' is taken as
          // the path; any other value falls back to "/StatusNotifierItem".
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* item = nullptr;
            g_variant_get(parameters, "(&s)", &item);
            self->item_sender = sender;
            self->item_path = item && item[0] == '/' ? item : "/StatusNotifierItem";
          }
          // Both methods reply with no value, so the caller's registration call completes.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer) -> GVariant* {
          const std::string name = property;
          // Reporting a registered host makes the tray choose the StatusNotifier path; the other
          // properties answer version 0 or an empty string list.
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr, {}};
    // The object is registered before the name is requested, so a call arriving once the name is
    // owned finds it.
    const guint id = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                                       info->interfaces[0], &kVTable, this,
                                                       nullptr, nullptr);
    g_dbus_node_info_unref(info);
    if (!id) return false;
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeWatcher*>(data)->owned = true; },
        nullptr, this, nullptr);
    // Waits until the bus confirms the name; only then can the tray see a watcher.
    return testing::RunUntil([&] { return owned; });
  }
};

// Runs in a child process whose session bus is a private one (see below).
TEST(TrayTest, StatusNotifierActivateShowsTheWindow) {
  // Outside the child process the session bus is the real one, so this test does nothing there.
  if (!g_getenv("TOVU_TRAY_PRIVATE_BUS")) GTEST_SKIP() << "runs inside the test below";
  ASSERT_TRUE(InitUiKit());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.Start(bus));
  TrayOwner owner;
  ASSERT_TRUE(owner.Create(0, "tray owner sni", WS_OVERLAPPEDWINDOW));
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(&owner, "tovu-uikit-sni", "dialog-information", "Tovu中心",
                          kTrayCallback, "menu.xml", kMenuCommand, 11));
  // The item registers with the watcher on its own after Create; the loop runs until the
  // registration call arrives.
  ASSERT_TRUE(testing::RunUntil([&] { return !watcher.item_sender.empty(); }));
  EXPECT_EQ(tray.GetFallbackIcon(), nullptr) << "the host shows it; no X11 tray icon";
  // The host's left click.
  g_dbus_connection_call(bus, watcher.item_sender.c_str(), watcher.item_path.c_str(),
                         "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  ASSERT_TRUE(testing::RunUntil([&] { return !owner.tray_calls.empty(); }));
  EXPECT_EQ(owner.tray_calls[0].first, 11u);
  EXPECT_EQ(owner.tray_calls[0].second, WM_LBUTTONUP);
  tray.Remove();
  g_object_unref(bus);
}

TEST(TrayTest, StatusNotifierHostsActivateTheIcon) {
  // Inside the child this test is skipped, so the child never starts another bus and child of its
  // own.
  if (g_getenv("TOVU_TRAY_PRIVATE_BUS")) GTEST_SKIP();
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  if (!daemon) GTEST_SKIP() << "no dbus-daemon";
  const std::string socket = tovu::testing::MakeScratchDir("bus") + "/bus";
  auto bus = platform::StartProgram(daemon, "--session --nofork --nopidfile --address=unix:path=" + socket);
  g_free(daemon);
  ASSERT_TRUE(bus);
  // The child is started only once the daemon's socket exists; otherwise it might fail to connect.
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS); }));
  // This test program again, on the private bus, running only the test above.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), TRUE);
  // Set just for StartProgram, so the child inherits both variables; they are unset right after so
  // later tests in this process keep their own bus.
  g_setenv("TOVU_TRAY_PRIVATE_BUS", "1", TRUE);
  auto child = platform::StartProgram(platform::ExecutablePath(),
                                      "--gtest_filter=TrayTest.StatusNotifierActivateShowsTheWindow");
  g_unsetenv("TOVU_TRAY_PRIVATE_BUS");
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(child);
  // Exit code 0 means the inner test passed; the wait allows up to 120 s.
  EXPECT_EQ(child->Wait(120000), 0);
  // The daemon runs with --nofork, so killing the started process ends the private bus.
  bus->Kill();
  bus->Wait(10000);
}

TEST(TrayTest, SkinWithoutMenuIsRefused) {
  ASSERT_TRUE(InitUiKit());
  TrayOwner owner;
  ASSERT_TRUE(owner.Create(0, "tray owner 2", WS_OVERLAPPEDWINDOW));
  CMyMenuWnd menu;
  // "test_main.xml" is a window skin with no menu "menu", and "missing.xml" is not a skin at all.
  // The same object still accepts a proper skin after both failures.
  EXPECT_FALSE(menu.Init(&owner, "test_main.xml", kMenuCommand));
  EXPECT_FALSE(menu.Init(&owner, "missing.xml", kMenuCommand));
  EXPECT_TRUE(menu.Init(&owner, "menu.xml", kMenuCommand));
}

}  // namespace
}  // namespace tovu::uikit

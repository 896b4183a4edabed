#include "uikit/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "uikit/internal.h"

// The indicator with the suite's own X11 tray fallback: where no
// StatusNotifier host exists, the library asks its class for a status icon;
// ours sends a left click ("activate") to the owner as WM_LBUTTONUP and
// pops the menu up on a right click, as a tray icon on Windows does.
struct TovuIndicator {
  AppIndicator parent;
};
struct TovuIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TovuIndicator, tovu_indicator, APP_INDICATOR_TYPE)

namespace {
constexpr char kTrayKey[] = "tovu-tray";
}  // namespace

static void TovuStatusActivate(GtkStatusIcon*, gpointer indicator) {
  if (auto* tray = static_cast<tovu::uikit::CTrayIcon*>(g_object_get_data(G_OBJECT(indicator), kTrayKey)))
    tray->Activate();
}

static void TovuStatusPopup(GtkStatusIcon*, guint, guint, gpointer indicator) {
  if (auto* tray = static_cast<tovu::uikit::CTrayIcon*>(g_object_get_data(G_OBJECT(indicator), kTrayKey)))
    tray->ContextClick();
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
static GtkStatusIcon* TovuFallback(AppIndicator* indicator) {
  const gchar* icon = app_indicator_get_icon(indicator);
  GtkStatusIcon* status = nullptr;
  if (icon && g_path_is_absolute(icon))
    status = gtk_status_icon_new_from_file(icon);
  else
    status = gtk_status_icon_new_from_icon_name(icon ? icon : "");
  const gchar* title = app_indicator_get_title(indicator);
  if (title) {
    gtk_status_icon_set_title(status, title);
    gtk_status_icon_set_tooltip_text(status, title);
  }
  g_signal_connect(status, "activate", G_CALLBACK(TovuStatusActivate), indicator);
  g_signal_connect(status, "popup-menu", G_CALLBACK(TovuStatusPopup), indicator);
  gtk_status_icon_set_visible(status, TRUE);
  g_object_set_data(G_OBJECT(indicator), "tovu-status-icon", status);
  return status;
}

static void TovuUnfallback(AppIndicator* indicator, GtkStatusIcon* status) {
  g_object_set_data(G_OBJECT(indicator), "tovu-status-icon", nullptr);
  g_signal_handlers_disconnect_by_data(status, indicator);
  gtk_status_icon_set_visible(status, FALSE);
  g_object_unref(status);
}
G_GNUC_END_IGNORE_DEPRECATIONS

static void tovu_indicator_class_init(TovuIndicatorClass* klass) {
  AppIndicatorClass* base = APP_INDICATOR_CLASS(klass);
  base->fallback = TovuFallback;
  base->unfallback = TovuUnfallback;
}

static void tovu_indicator_init(TovuIndicator*) {}

namespace tovu::uikit {
namespace {

// Trays of this process, for activation that arrives over D-Bus.
std::vector<CTrayIcon*>& LiveTrays() {
  static auto* trays = new std::vector<CTrayIcon*>();
  return *trays;
}

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPathPrefix[] = "/org/ayatana/NotificationItem/";

// The path the indicator library exports an item id under.
std::string PathTail(const std::string& id) {
  std::string tail = id;
  for (char& c : tail)
    if (!g_ascii_isalnum(c)) c = '_';
  return tail;
}

gboolean ActivateByPathTail(gpointer data) {
  std::unique_ptr<std::string> tail(static_cast<std::string*>(data));
  std::vector<CTrayIcon*> trays = LiveTrays();
  for (CTrayIcon* tray : trays) {
    if (PathTail(tray->id()) == *tail) {
      tray->Activate();
      break;
    }
  }
  return G_SOURCE_REMOVE;
}

// The indicator library answers a host's "Activate" (a left click on
// StatusNotifier hosts such as KDE Plasma) with an error, after which hosts
// show the menu. This filter answers it for our items and activates the
// icon on the UI thread. Runs on GDBus's worker thread.
GDBusMessage* ActivateFilter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                             gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  if (!interface || !member || !path || std::strcmp(interface, kItemInterface) != 0 ||
      std::strcmp(member, "Activate") != 0 || !g_str_has_prefix(path, kItemPathPrefix))
    return message;
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_message_set_body(reply, g_variant_new("()"));
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(reply);
  g_idle_add_full(G_PRIORITY_DEFAULT, ActivateByPathTail,
                  new std::string(path + std::strlen(kItemPathPrefix)), nullptr);
  g_object_unref(message);
  return nullptr;
}

void WatchActivation() {
  static bool watching = false;
  if (watching) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;  // no session bus: the X11 tray is used
  watching = true;
  g_dbus_connection_add_filter(bus, ActivateFilter, nullptr, nullptr);
  // The connection stays for the life of the process, as the library's.
}

}  // namespace

namespace {

std::function<bool()>& TrayProbe() {
  static auto* probe = new std::function<bool()>();
  return *probe;
}

bool StatusNotifierHostRegistered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered =
      value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

bool X11TrayManagerPresent() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
#else
  return false;
#endif
}

}  // namespace

bool TrayHostAvailable() {
  if (TrayProbe()) return TrayProbe()();
  return StatusNotifierHostRegistered() || X11TrayManagerPresent();
}

void SetTrayHostProbe(std::function<bool()> probe) { TrayProbe() = std::move(probe); }

CMyMenuWnd::~CMyMenuWnd() {
  CloseWindow();
  if (menu_) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
}

bool CMyMenuWnd::Init(WindowImplBase* owner, const std::string& skin, UINT command_message) {
  if (menu_) return false;
  GtkBuilder* builder = internal::LoadSkinBuilder(skin);
  if (!builder) return false;
  GObject* menu = gtk_builder_get_object(builder, "menu");
  if (!menu || !GTK_IS_MENU(menu)) {
    g_object_unref(builder);
    return false;
  }
  owner_ = owner;
  command_message_ = command_message;
  menu_ = g_object_ref_sink(menu);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* it = items; it; it = it->next)
    if (GTK_IS_MENU_ITEM(it->data))
      g_signal_connect(it->data, "activate", G_CALLBACK(&CMyMenuWnd::OnItem), this);
  g_list_free(items);
  g_object_unref(builder);
  return true;
}

void CMyMenuWnd::OnItem(void* item, void* data) {
  auto* self = static_cast<CMyMenuWnd*>(data);
  const char* name = gtk_buildable_get_name(GTK_BUILDABLE(item));
  if (!self->owner_ || !name) return;
  MenuCommand command{name};
  self->owner_->SendMsg(self->command_message_, reinterpret_cast<WPARAM>(&command), 0);
}

std::vector<std::string> CMyMenuWnd::ItemNames() const {
  std::vector<std::string> names;
  if (!menu_) return names;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* it = items; it; it = it->next) {
    const char* name = GTK_IS_MENU_ITEM(it->data) ? gtk_buildable_get_name(GTK_BUILDABLE(it->data)) : nullptr;
    if (name && !g_str_has_prefix(name, "___")) names.push_back(name);
  }
  g_list_free(items);
  return names;
}

namespace {
GtkMenuItem* FindItem(void* menu, const std::string& name) {
  if (!menu) return nullptr;
  GtkMenuItem* found = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = items; it && !found; it = it->next) {
    if (!GTK_IS_MENU_ITEM(it->data)) continue;
    const char* n = gtk_buildable_get_name(GTK_BUILDABLE(it->data));
    if (n && name == n) found = GTK_MENU_ITEM(it->data);
  }
  g_list_free(items);
  return found;
}
}  // namespace

std::string CMyMenuWnd::ItemText(const std::string& name) const {
  GtkMenuItem* item = FindItem(menu_, name);
  const char* label = item ? gtk_menu_item_get_label(item) : nullptr;
  return label ? label : "";
}

bool CMyMenuWnd::Activate(const std::string& name) {
  GtkMenuItem* item = FindItem(menu_, name);
  if (!item) return false;
  gtk_menu_item_activate(item);
  return true;
}

namespace {

constexpr char kItemKey[] = "tovu-menu-item";
constexpr char kMenuKey[] = "tovu-menu";

GdkSeat* DefaultSeat() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_default_seat(display) : nullptr;
}

// Clicks outside the window (reported to it while it holds the grab) and
// Escape close it.
gboolean OnMenuWindowButton(GtkWidget* window, GdkEventButton* event, gpointer data) {
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  if (event->x < 0 || event->y < 0 || event->x >= width || event->y >= height)
    static_cast<CMyMenuWnd*>(data)->CloseWindow();
  return FALSE;
}

gboolean OnMenuWindowKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  static_cast<CMyMenuWnd*>(data)->CloseWindow();
  return TRUE;
}

gboolean OnMenuWindowGrabBroken(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<CMyMenuWnd*>(data)->CloseWindow();
  return FALSE;
}

}  // namespace

bool CMyMenuWnd::ShowWindowAtPointer(int raise) {
  GdkSeat* seat = DefaultSeat();
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return ShowWindowAt(x, y - raise);
}

bool CMyMenuWnd::ShowWindowAt(int x, int y) {
  CloseWindow();
  if (!menu_) return false;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), GTK_STYLE_CLASS_MENU);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), 4);
  gtk_container_add(GTK_CONTAINER(window), box);
  for (const std::string& name : ItemNames()) {
    GtkWidget* button = gtk_button_new_with_label(ItemText(name).c_str());
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)); label && GTK_IS_LABEL(label))
      gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_name(button, name.c_str());
    g_object_set_data_full(G_OBJECT(button), kItemKey, g_strdup(name.c_str()), g_free);
    g_object_set_data(G_OBJECT(button), kMenuKey, this);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
      auto* self = static_cast<CMyMenuWnd*>(g_object_get_data(G_OBJECT(b), kMenuKey));
      const std::string item = static_cast<const char*>(g_object_get_data(G_OBJECT(b), kItemKey));
      // The window goes first: the command may open a modal window.
      self->CloseWindow();
      if (self->owner_) {
        MenuCommand command{item};
        self->owner_->SendMsg(self->command_message_, reinterpret_cast<WPARAM>(&command), 0);
      }
    }), nullptr);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(window, "button-press-event", G_CALLBACK(OnMenuWindowButton), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnMenuWindowKey), this);
  g_signal_connect(window, "grab-broken-event", G_CALLBACK(OnMenuWindowGrabBroken), this);
  gtk_widget_show_all(box);

  // Inside the work area of the monitor under (x, y).
  GtkRequisition size{};
  gtk_widget_get_preferred_size(window, nullptr, &size);
  if (GdkDisplay* display = gdk_display_get_default()) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      x = std::max(area.x, std::min(x, area.x + area.width - size.width));
      y = std::max(area.y, std::min(y, area.y + area.height - size.height));
    }
  }
  gtk_window_move(GTK_WINDOW(window), x, y);
  window_ = g_object_ref_sink(window);
  gtk_widget_show(window);
  // Clicks elsewhere reach the window while it holds the pointer; without
  // a grab (another program holds one) the menu stays until used.
  if (GdkSeat* seat = DefaultSeat()) {
    gdk_seat_grab(seat, gtk_widget_get_window(window), GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr,
                  nullptr, nullptr, nullptr);
  }
  return true;
}

void CMyMenuWnd::CloseWindow() {
  if (!window_) return;
  GtkWidget* window = GTK_WIDGET(window_);
  window_ = nullptr;
  if (GdkSeat* seat = DefaultSeat()) gdk_seat_ungrab(seat);
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_widget_destroy(window);
  g_object_unref(window);
}

CTrayIcon::~CTrayIcon() { Remove(); }

bool CTrayIcon::Create(WindowImplBase* owner, const std::string& id, const std::string& icon,
                       const std::string& tooltip, UINT callback_message,
                       const std::string& menu_skin, UINT command_message, int icon_id) {
  if (indicator_ || !owner) return false;
  if (!menu_.GetNativeMenu() && !menu_.Init(owner, menu_skin, command_message)) return false;
  owner_ = owner;
  callback_message_ = callback_message;
  icon_id_ = icon_id;
  auto* indicator = static_cast<AppIndicator*>(
      g_object_new(tovu_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                   "icon-name", icon.c_str(), nullptr));
  g_object_set_data(G_OBJECT(indicator), kTrayKey, this);
  id_ = id;
  LiveTrays().push_back(this);
  WatchActivation();
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu_.GetNativeMenu()));
  // A middle click (or a click where the tray allows it) chooses the first
  // item, the one that shows the window.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu_.GetNativeMenu()));
  if (items) app_indicator_set_secondary_activate_target(indicator, GTK_WIDGET(items->data));
  g_list_free(items);
  indicator_ = indicator;
  return true;
}

void CTrayIcon::Remove() {
  if (!indicator_) return;
  auto* indicator = static_cast<AppIndicator*>(indicator_);
  auto& trays = LiveTrays();
  trays.erase(std::remove(trays.begin(), trays.end(), this), trays.end());
  g_object_set_data(G_OBJECT(indicator), kTrayKey, nullptr);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator);
  indicator_ = nullptr;
}

void CTrayIcon::SecondaryActivate() { Activate(); }

void CTrayIcon::ContextClick() {
  if (indicator_ && owner_) owner_->SendMsg(callback_message_, icon_id_, WM_RBUTTONUP);
}

void CTrayIcon::Activate() {
  if (indicator_ && owner_) owner_->SendMsg(callback_message_, icon_id_, WM_LBUTTONUP);
}

void* CTrayIcon::GetFallbackIcon() const {
  return indicator_ ? g_object_get_data(G_OBJECT(indicator_), "tovu-status-icon") : nullptr;
}

}  // namespace tovu::uikit

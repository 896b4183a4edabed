#include "uikit/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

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
    tray->menu()->Popup();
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

CMyMenuWnd::~CMyMenuWnd() {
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

void CMyMenuWnd::Popup() {
  if (menu_) gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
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
  g_object_set_data(G_OBJECT(indicator), kTrayKey, nullptr);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator);
  indicator_ = nullptr;
}

void CTrayIcon::SecondaryActivate() { Activate(); }

void CTrayIcon::Activate() {
  if (indicator_ && owner_) owner_->SendMsg(callback_message_, icon_id_, WM_LBUTTONUP);
}

void* CTrayIcon::GetFallbackIcon() const {
  return indicator_ ? g_object_get_data(G_OBJECT(indicator_), "tovu-status-icon") : nullptr;
}

}  // namespace tovu::uikit

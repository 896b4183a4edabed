#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gtk/gtkx.h>
#endif

#include <vector>

#include "platform/paths.h"
#include "taskkit/thread.h"
#include "uikit/internal.h"
#include "uikit/uikit.h"

extern "C" void tovu_uikit_register_resource(void);

namespace tovu::uikit {
namespace {

constexpr char kProgramSkins[] = "/tovu/skin/";
constexpr char kKitSkins[] = "/tovu/uikit/";

struct KitState {
  bool ready = false;
  bool quit = false;
  int exit_code = 0;
  std::vector<GMainLoop*> loops;
  std::string install_folder;
};

KitState& state() {
  static KitState* s = new KitState();
  return *s;
}

GBytes* LookupSkin(const std::string& name) {
  for (const char* prefix : {kProgramSkins, kKitSkins}) {
    std::string path = prefix + name;
    if (GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr))
      return bytes;
  }
  return nullptr;
}

}  // namespace

bool InitUiKit(int* argc, char*** argv) {
  KitState& s = state();
  if (s.ready) return true;
  if (!gtk_init_check(argc, argv)) return false;
  tovu_uikit_register_resource();
  g_type_ensure(internal::WkeWebkitGetType());
  g_type_ensure(internal::CountdownUiGetType());
  // Message windows and posted tasks reach the UI thread as thread 0.
  if (!taskkit::CurrentThreadId()) taskkit::RegisterCurrentThread(0, "MainThread");
  s.ready = true;
  return true;
}

bool IsUiKitReady() { return state().ready; }

bool AnyWindowShown() {
  if (!state().ready) return false;
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* w = windows; w && !shown; w = w->next) {
    // The tray icon's own window (a plug in the tray) is no window to a
    // user, nor is a pop-up (a menu, a tooltip) without a window under it.
#ifdef GDK_WINDOWING_X11
    if (GTK_IS_PLUG(w->data)) continue;
#endif
    shown = gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_TOPLEVEL &&
            gtk_widget_get_visible(GTK_WIDGET(w->data));
  }
  g_list_free(windows);
  return shown;
}

int RunMessageLoop() {
  KitState& s = state();
  s.quit = false;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  s.loops.push_back(loop);
  g_main_loop_run(loop);
  s.loops.pop_back();
  g_main_loop_unref(loop);
  s.quit = false;  // consumed: a later run starts afresh
  return s.exit_code;
}

void QuitMessageLoop(int exit_code) {
  KitState& s = state();
  s.quit = true;
  s.exit_code = exit_code;
  for (GMainLoop* loop : s.loops) g_main_loop_quit(loop);
}

bool IsQuitRequested() { return state().quit; }

void SetInstallFolder(const std::string& folder) { state().install_folder = folder; }

std::string InstallFolder() {
  const std::string& folder = state().install_folder;
  return folder.empty() ? platform::InstallFolder() : folder;
}

bool LoadSkinResource(const std::string& name, std::string* bytes) {
  GBytes* data = LookupSkin(name);
  if (!data) return false;
  gsize size = 0;
  const char* p = static_cast<const char*>(g_bytes_get_data(data, &size));
  if (bytes) bytes->assign(p ? p : "", size);
  g_bytes_unref(data);
  return true;
}

namespace internal {

void RunNestedLoop(GMainLoop* loop) {
  KitState& s = state();
  if (s.quit) return;
  s.loops.push_back(loop);
  g_main_loop_run(loop);
  s.loops.pop_back();
}

GtkBuilder* LoadSkinBuilder(const std::string& name) {
  std::string text;
  if (!LoadSkinResource(name, &text)) {
    g_warning("uikit: skin \"%s\" not found", name.c_str());
    return nullptr;
  }
  GtkBuilder* builder = gtk_builder_new();
  GError* error = nullptr;
  if (!gtk_builder_add_from_string(builder, text.data(), text.size(), &error)) {
    g_warning("uikit: skin \"%s\": %s", name.c_str(), error ? error->message : "?");
    if (error) g_error_free(error);
    g_object_unref(builder);
    return nullptr;
  }
  return builder;
}

GdkPixbuf* LoadSkinPixbuf(const std::string& name) {
  GBytes* data = LookupSkin(name);
  if (!data) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  g_bytes_unref(data);
  return pixbuf;
}

}  // namespace internal
}  // namespace tovu::uikit

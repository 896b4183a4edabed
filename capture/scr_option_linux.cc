// The capture options window on GTK, on the host's UI thread (GTK windows
// live on one thread), and the hot key that shows it.
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "capture/capture_rules.h"
#include "capture/hot_key.h"
#include "capture/scrivo_internal.h"
#include "taskkit/thread.h"

namespace tovu::capture {
namespace {

// Path of the window's GtkBuilder description inside the compiled GResources.
constexpr char kSkinPath[] = "/tovu/scrivo/scr_option.xml";
constexpr char kWindowClass[] = "ScrivoOption";
constexpr char kWindowTitle[] = "Tovu截图设置";
constexpr int kCaptionHeight = 32;

// Pairs a toggle button id in the skin with the capture mode it selects.
struct OptionControl {
  const char* name;
  int mode;
};
constexpr OptionControl kOptions[] = {
    {"scrfree", kModeFree},     {"scrrect", kModeRect},   {"screllipse", kModeEllipse},
    {"scrwindow", kModeWindow}, {"scrfull", kModeFull},   {"scrlong", kModeLong},
};

// Caption height at |dpi|: 32 at 96, scaled as 32 * (dpi * 100 / 96) / 100.
int ScaledCaption(int dpi) {
  // At 144 dpi the percent is 150 and the caption 48; at 120 dpi, 125 and 40.
  const int percent = static_cast<int>(std::lround(dpi * 100.0 / 96.0));
  return static_cast<int>(std::lround(kCaptionHeight * percent / 100.0));
}

int CurrentDpi() {
  gint xft_dpi = 0;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
  // The setting is in 1024ths of a dot per inch (98304 gives 96); an unset or non-positive value
  // falls back to 96.
  return xft_dpi > 0 ? static_cast<int>(std::lround(xft_dpi / 1024.0)) : 96;
}

class CScrOption : public ScrOption {
 public:
  // ui_thread_ is the framework thread id on which every GTK call of this object must run.
  CScrOption(platform::Hwnd host, int ui_thread) : host_(host), ui_thread_(ui_thread) {}
  ~CScrOption() override = default;

  bool Init(const std::string& picture_path) {
    // Fails when the skin resource is not linked in or its XML does not parse.
    GBytes* bytes = g_resources_lookup_data(kSkinPath, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return false;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    GtkBuilder* builder = gtk_builder_new();
    const bool built = gtk_builder_add_from_string(builder, data, size, nullptr) != 0;
    g_bytes_unref(bytes);
    GObject* window = built ? gtk_builder_get_object(builder, "window") : nullptr;
    if (!window) {
      g_object_unref(builder);
      return false;
    }
    window_ = GTK_WIDGET(window);
    // Names let automation find the controls as the skin names them.
    for (const char* id : {"close", "scrstart", "caption"}) {
      if (GObject* o = gtk_builder_get_object(builder, id)) gtk_widget_set_name(GTK_WIDGET(o), id);
    }
    caption_ = GTK_WIDGET(gtk_builder_get_object(builder, "caption"));
    for (const OptionControl& option : kOptions) {
      GtkWidget* w = GTK_WIDGET(gtk_builder_get_object(builder, option.name));
      gtk_widget_set_name(w, option.name);
      options_[option.mode] = w;
    }
    // The leading + turns each capture-free lambda into the plain function pointer G_CALLBACK
    // expects; this arrives as the user data.
    g_signal_connect(gtk_builder_get_object(builder, "scrstart"), "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<CScrOption*>(self)->OnStart();
                     }),
                     this);
    g_signal_connect(gtk_builder_get_object(builder, "close"), "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<CScrOption*>(self)->OnClose();
                     }),
                     this);
    // Returning TRUE stops GTK from destroying the window itself, so OnClose decides between
    // hiding and destroying.
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<CScrOption*>(self)->OnClose();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                       // Other keys return FALSE and keep their normal handling.
                       if (key->keyval != GDK_KEY_Escape) return FALSE;
                       static_cast<CScrOption*>(self)->OnClose();
                       return TRUE;
                     }),
                     this);
    // The handler id is kept because the settings object outlives this window; Destroy disconnects
    // it.
    dpi_handler_ = g_signal_connect(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                                    G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                      static_cast<CScrOption*>(self)->OnDpiChanged();
                                    }),
                                    this);
    g_object_unref(builder);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // The caption is sized before the window is first shown; it stays hidden until Show.
    ApplyDpi(CurrentDpi());
    gtk_widget_hide(window_);
    picture_path_ = picture_path;

    // A close message sent to the message window closes the options window like the close button.
    msg_window_ = platform::CreateMessageWindow(
        kWindowClass, kWindowTitle,
        [this](platform::Hwnd, platform::UINT msg, platform::WPARAM, platform::LPARAM) {
          if (msg == platform::kWmClose) OnClose();
          return platform::LRESULT{0};
        });
    // The key's thread posts to the UI thread; a task that arrives after the
    // window object is gone finds its token expired.
    std::weak_ptr<bool> token = alive_;
    hot_key_.Start([this, token] {
      taskkit::PostTask(ui_thread_, [this, token] {
        if (token.lock()) OnHotKey();
      });
    });
    return true;
  }

  void Show(bool hide_host) override {
    RunOnUi([this, hide_host] {
      // Does nothing while the engine's window is open or this window is already up.
      if (IsEngineWindowOpen() || IsShown()) return;
      hide_host_ = hide_host;
      // Each showing gets a fresh picture path, which OnStart later hands to the launch.
      picture_path_ = MakeNewPicturePath();
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ALWAYS);
      gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
      gtk_widget_show(window_);
      gtk_window_present(GTK_WINDOW(window_));
    });
  }

  void Launch(int mode, bool hide_host, const std::string& picture_path) override {
    RunOnUi([this, mode, hide_host, picture_path] {
      // The tiles' mode is not the window's: "点击截图" keeps starting the
      // mode the user selected in the window.
      picture_path_ = picture_path;
      hide_host_ = hide_host;
      // Starts the given mode straight away, without showing the window or changing its selected
      // toggle.
      StartWindowLaunch(mode, hide_host, picture_path);
    });
  }

  // False after Destroy, since window_ is cleared there.
  bool IsShown() const override { return window_ && gtk_widget_get_visible(window_); }

  void Destroy() override {
    // The hot key is stopped first so no new hot-key task is posted while the rest is torn down;
    // each handle is cleared after release, so a repeated call skips it.
    hot_key_.Stop();
    hide_on_close_ = false;
    if (msg_window_) platform::DestroyWindow(msg_window_);
    msg_window_ = 0;
    if (dpi_handler_) g_signal_handler_disconnect(gtk_settings_get_default(), dpi_handler_);
    dpi_handler_ = 0;
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
  }

 private:
  // On the UI thread the task runs at once; from any other thread it is posted and dropped if this
  // object has gone by the time it runs.
  void RunOnUi(std::function<void()> task) {
    if (taskkit::CurrentThreadId() == ui_thread_) {
      task();
    } else {
      std::weak_ptr<bool> token = alive_;
      taskkit::PostTask(ui_thread_, [token, task = std::move(task)] {
        if (token.lock()) task();
      });
    }
  }

  void OnHotKey() {
    // Another program's library leaves the key to the hub's own window.
    const platform::Hwnd hub =
        platform::FindMsgWindow(std::string(kHubWindowClass), std::nullopt);
    // No hub window, or the hub being the host, lets the key open the window.
    if (hub != 0 && hub != host_) return;
    Show(false);
  }

  void OnStart() {
    // The running flag is cleared while the window is still up; StartWindowLaunch then posts the
    // engine launch with the picture path from the last Show or Launch.
    SetCaptureRunning(false);
    gtk_widget_hide(window_);
    StartWindowLaunch(SelectedMode(), hide_host_, picture_path_);
  }

  // The map is ordered by mode value, so the lowest active mode wins; with no toggle active the
  // rectangle mode is used.
  int SelectedMode() const {
    for (const auto& [mode, button] : options_) {
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) return mode;
    }
    return kModeRect;
  }

  void OnClose() {
    SetCaptureRunning(false);
    // hide_on_close_ is true until Destroy clears it, so normally closing only hides the window
    // and the hot key can show it again.
    if (hide_on_close_) {
      gtk_widget_hide(window_);
    } else {
      Destroy();
    }
  }

  void OnDpiChanged() {
    const auto now = std::chrono::steady_clock::now();
    // A notification within 100 ms of the last applied one is dropped: changes at 0 ms and 50 ms
    // apply once, a change at 150 ms applies again.
    if (last_dpi_change_ && now - *last_dpi_change_ < std::chrono::milliseconds(100)) return;
    last_dpi_change_ = now;
    ApplyDpi(CurrentDpi());
  }

  void ApplyDpi(int dpi) {
    dpi_ = dpi;
    // Only the caption's height follows the dpi.
    if (caption_) gtk_widget_set_size_request(caption_, -1, ScaledCaption(dpi));
  }

  const platform::Hwnd host_;
  const int ui_thread_;
  GtkWidget* window_ = nullptr;
  GtkWidget* caption_ = nullptr;
  // Mode to toggle button, filled from kOptions in Init.
  std::map<int, GtkWidget*> options_;
  bool hide_host_ = false;
  bool hide_on_close_ = true;
  std::string picture_path_;
  int dpi_ = 96;
  std::optional<std::chrono::steady_clock::time_point> last_dpi_change_;
  gulong dpi_handler_ = 0;
  platform::Hwnd msg_window_ = 0;
  HotKey hot_key_;
  // Expires with this object, so the weak tokens given to posted tasks tell them it is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

ScrOption* ScrOption::Create(platform::Hwnd host, const std::string& picture_path) {
  const std::optional<int> ui = taskkit::CurrentThreadId();
  // Needs a framework thread as the UI thread and a usable GTK display; otherwise there is no
  // options window.
  if (!ui || !gtk_init_check(nullptr, nullptr)) return nullptr;
  auto* option = new CScrOption(host, *ui);
  // On success the caller owns the object; CloseScrivo calls Destroy and then deletes it.
  if (!option->Init(picture_path)) {
    delete option;
    return nullptr;
  }
  return option;
}

}  // namespace tovu::capture

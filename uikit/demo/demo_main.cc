// uikit demo: a window from a skin with a web view showing a local page
// through the local hook, a bridge function the page calls and a page
// function the window calls. Not installed; for tests, the start bench and
// new contributors.
//
//   uikit_demo [--folder=<installation folder>] [--exit-after-load]
//              [--screenshot=<file.png>]
//
// The installation folder (default: the program's folder) must hold
// node.dll, demo/index.html and resources/error/error.html; the build puts
// them beside the program. With --exit-after-load the demo prints, once the
// page has painted, when that happened and the peak memory of itself and of
// the engine's processes, then quits.

#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "uikit/uikit.h"
#include "uikit/window_impl_base.h"
#include "uikit/wke_webkit_ui.h"

namespace {

using namespace tovu::uikit;

struct Options {
  std::string folder;
  std::string screenshot;
  bool exit_after_load = false;
};
Options g_options;

long PeakRssKb(const std::string& status_file) {
  std::ifstream in(status_file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The engine's helper processes are our children.
void PrintChildPeaks() {
  DIR* proc = opendir("/proc");
  if (!proc) return;
  const std::string self = std::to_string(getpid());
  while (dirent* e = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::ifstream stat(base + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    size_t close = content.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = content.substr(content.find('(') + 1, close - content.find('(') - 1);
    char state = 0;
    long ppid = 0;
    if (std::sscanf(content.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (std::to_string(ppid) != self) continue;
    std::printf("child-peak-rss-kb %s %ld\n", comm.c_str(), PeakRssKb(base + "/status"));
  }
  closedir(proc);
}

bool SaveScreenshot(GtkWidget* window, const std::string& file) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk) return false;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                               gdk_window_get_height(gdk));
  if (!shot) return false;
  bool ok = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}

class CDemoWnd : public WindowImplBase, public IWkeCallback {
 public:
  void PageShown() {
    if (shown_) return;
    shown_ = true;
    std::printf("page-shown-at-us %lld\n", static_cast<long long>(g_get_real_time()));
    if (!g_options.screenshot.empty()) {
      bool ok = SaveScreenshot(static_cast<GtkWidget*>(GetNativeWindow()), g_options.screenshot);
      std::printf("screenshot %s\n", ok ? "saved" : "failed");
    }
    if (g_options.exit_after_load) {
      std::printf("ui-peak-rss-kb %ld\n", PeakRssKb("/proc/self/status"));
      PrintChildPeaks();
      std::fflush(stdout);
      Close(0);
    }
  }

 protected:
  std::string GetWindowClassName() const override { return "TovuUiKitDemo"; }
  std::string GetSkinFile() override { return "demo.xml"; }

  void InitWindow() override {
    web_ = FindControl<CWkeWebkitUI>("wkeTest");
    if (!web_) return;
    web_->SetWkeCallback(this);
    web_->Navigate(u"tovu://tovu.test/demo/index.html");
  }

  void Notify(TNotifyUI& msg) override {
    if (msg.sType == "click" && msg.pSender && msg.pSender->GetName() == "btn_hello" && web_)
      web_->CallJsFunction("showGreeting", {std::u16string(u"hello from the window"), 42});
  }

  void OnWkeLoadingFinish(CWkeWebkitUI* control, const std::u16string& url,
                          wkeLoadingResult result, const std::u16string&) override {
    if (result != WKE_LOADING_SUCCEEDED || url.find(u"index.html") == std::u16string::npos) return;
    std::printf("load-finished-at-us %lld\n", static_cast<long long>(g_get_real_time()));
    control->CallJsFunction("showGreeting", {std::u16string(u"loaded"), 1});
  }

  void OnFinalMessage() override { QuitMessageLoop(0); }

 private:
  CWkeWebkitUI* web_ = nullptr;
  bool shown_ = false;
};

CDemoWnd* g_window = nullptr;

jsValue GetItems(jsExecState es, void*) {
  const tovu::browserkit::NodeApi* k = WkeKit();
  jsValue list = k->jsEmptyArray(es);
  int count = k->jsToInt(es, k->jsArg(es, 1));
  for (int i = 0; i < count && i < 16; ++i) {
    jsValue item = k->jsEmptyObject(es);
    k->jsSet(es, item, "name", k->jsString(es, k->jsToTempString(es, k->jsArg(es, 0))));
    k->jsSet(es, item, "value", k->jsInt(i));
    k->jsSetAt(es, list, i, item);
  }
  return list;
}

jsValue PageShown(jsExecState, void*) {
  if (g_window) g_window->PageShown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--folder=", 0) == 0) g_options.folder = a.substr(9);
    else if (a.rfind("--screenshot=", 0) == 0) g_options.screenshot = a.substr(13);
    else if (a == "--exit-after-load") g_options.exit_after_load = true;
  }
  if (!InitUiKit(&argc, &argv)) {
    std::fprintf(stderr, "uikit_demo: no display\n");
    return 1;
  }
  if (!g_options.folder.empty()) SetInstallFolder(g_options.folder);
  if (InitializeWkeKit()) {
    CWkeWebkitUI::BindFunction("getItems", GetItems, nullptr, 2);
    CWkeWebkitUI::BindFunction("pageShown", PageShown, nullptr, 0);
  }
  CDemoWnd window;
  g_window = &window;
  if (!window.Create(0, "uikit demo", WS_OVERLAPPEDWINDOW | WS_VISIBLE)) return 1;
  if (!g_options.screenshot.empty() || g_options.exit_after_load) {
    // Without the kit no page will ever show: do not wait for it.
    if (!WkeKit()) window.PageShown();
  }
  int code = RunMessageLoop();
  g_window = nullptr;
  ShutdownWkeKit();
  return code;
}

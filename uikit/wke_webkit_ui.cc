/*
 * Hosts a web view as a skin control: the WkeWebkit GObject type is a vertical box created by the
 * skin that owns one CWkeWebkitUI, forwards its homepage and url properties to SetAttribute and
 * deletes the control on dispose. The engine library is bound lazily, once per process, into a
 * shared KitBinding; WkeKit hands its entry points out only while it is complete and not shut
 * down. Each control creates its engine view on construction and registers static callbacks with
 * itself as user data; those callbacks check destroyed_ and callback_, filter addresses through
 * the allowed prefixes, serve the local hook from the installation folder and replace failed pages
 * with the error page.
 */
#include "uikit/wke_webkit_ui.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "platform/paths.h"
#include "uikit/internal.h"
#include "uikit/msg_wnd.h"
#include "uikit/uikit.h"

// ---- WkeWebkit: the skin widget that hosts the control -----------------------

struct WkeWebkit {
  // Must stay the first member so the instance can be cast to and from its GtkBox and GObject
  // forms.
  GtkBox parent;
  // Owned by the widget: created in wke_webkit_init, deleted and nulled in dispose.
  tovu::uikit::CWkeWebkitUI* ui;
};
struct WkeWebkitClass {
  GtkBoxClass parent_class;
};

// Generates wke_webkit_get_type and wke_webkit_parent_class from the class_init and init functions
// below.
G_DEFINE_TYPE(WkeWebkit, wke_webkit, GTK_TYPE_BOX)

enum { PROP_WKE_0, PROP_HOMEPAGE, PROP_URL };

// Any id other than PROP_HOMEPAGE is treated as url; a null string, or a control already released
// by dispose, is ignored.
static void wke_webkit_set_property(GObject* object, guint id, const GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<WkeWebkit*>(object);
  const char* text = g_value_get_string(value);
  if (!self->ui || !text) return;
  self->ui->SetAttribute(id == PROP_HOMEPAGE ? "homepage" : "url", text);
}

// The url property reads back the last successfully loaded address, not the one last requested.
static void wke_webkit_get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<WkeWebkit*>(object);
  if (!self->ui) return;
  const std::u16string& text = id == PROP_HOMEPAGE ? self->ui->GetHomePage() : self->ui->GetLastUrl();
  g_value_set_string(value, tovu::Utf16ToUtf8(text).c_str());
}

// GObject may run dispose more than once; nulling ui makes the second run delete nothing.
static void wke_webkit_dispose(GObject* object) {
  auto* self = reinterpret_cast<WkeWebkit*>(object);
  delete self->ui;
  self->ui = nullptr;
  G_OBJECT_CLASS(wke_webkit_parent_class)->dispose(object);
}

static void wke_webkit_class_init(WkeWebkitClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = wke_webkit_set_property;
  object_class->get_property = wke_webkit_get_property;
  object_class->dispose = wke_webkit_dispose;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(object_class, PROP_HOMEPAGE,
      g_param_spec_string("homepage", "homepage", "home page", nullptr, flags));
  g_object_class_install_property(object_class, PROP_URL,
      g_param_spec_string("url", "url", "page to load", nullptr, flags));
}

// The control, and with it the kit load and the view, is created here with an empty name; Attach
// gives it its skin name later.
static void wke_webkit_init(WkeWebkit* self) {
  gtk_orientable_set_orientation(GTK_ORIENTABLE(self), GTK_ORIENTATION_VERTICAL);
  gtk_widget_set_hexpand(GTK_WIDGET(self), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(self), TRUE);
  self->ui = new tovu::uikit::CWkeWebkitUI(self, "");
}

namespace tovu::uikit {

GType internal::WkeWebkitGetType() { return wke_webkit_get_type(); }

// Maps a skin widget back to its control; widgets of any other type give null.
CControlUI* internal::AttachedControl(GtkWidget* widget) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, wke_webkit_get_type()))
    return reinterpret_cast<WkeWebkit*>(widget)->ui;
  return nullptr;
}

// ---- the process-wide kit ---------------------------------------------------------

namespace {

// tried makes the bind happen once; usable holds its answer; shut_down stops WkeKit from handing
// out the kit after ShutdownWkeKit.
struct KitBinding {
  bool tried = false;
  bool usable = false;
  bool shut_down = false;
  browserkit::NodeBinding binding;
};

// Allocated once and never freed, so no destructor of the binding runs at process exit.
KitBinding& kit() {
  static auto* k = new KitBinding();
  return *k;
}

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/81.0.4044.92 Safari/537.36";

bool Contains(const std::u16string& text, const char16_t* part) {
  return text.find(part) != std::u16string::npos;
}

// A null engine string becomes an empty string.
std::u16string U16(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

// The bind result decides: a file that is missing or fails to load shows the message box and
// leaves usable false, and since tried is already set, no later call retries.
bool InitializeWkeKit() {
  KitBinding& k = kit();
  if (k.tried) return k.usable;
  k.tried = true;
  std::string path = platform::JoinPath(InstallFolder(), "node.dll");
  const browserkit::NodeBindResult& r = k.binding.Bind(path);
  if (!r.file_found || !r.loaded) {
    if (!r.loaded && r.file_found) std::printf("node.dll: %s\n", r.error.c_str());
    CMsgWnd::MsgBox(0, "缺少必要组件", "提示");
    return false;
  }
  const browserkit::NodeApi& api = k.binding.api();
  // The engine is initialised only when it reports itself uninitialised, or the check is absent,
  // and the init entry point exists.
  if (!(api.wkeIsInitialize && api.wkeIsInitialize()) && api.wkeInitializeEx)
    api.wkeInitializeEx(nullptr);
  for (const std::string& name : r.missing) CMsgWnd::MsgBox(0, "wke api not found", name);
  // An incomplete kit is not used at all, so no call can reach a missing
  // entry point later.
  k.usable = r.missing.empty();
  return k.usable;
}

const browserkit::NodeApi* WkeKit() {
  KitBinding& k = kit();
  // Null both before a usable bind and after shutdown.
  return k.usable && !k.shut_down ? &k.binding.api() : nullptr;
}

void ShutdownWkeKit() {
  KitBinding& k = kit();
  // A second call, or a call with no usable kit, does nothing.
  if (!k.usable || k.shut_down) return;
  k.binding.api().wkeShutdown();
  k.shut_down = true;
}

bool TrustExtraCaFile(const std::string& pem_file) {
  const browserkit::NodeApi* k = WkeKit();
  return k != nullptr && k->wkeSetTrustedCaFile(pem_file.c_str());
}

// ---- the control ------------------------------------------------------------------

CWkeWebkitUI::CWkeWebkitUI(void* widget, std::string name)
    : CControlUI(nullptr, widget, std::move(name)) {
  folder_ = InstallFolder();
  home_page_ = Utf8ToUtf16(folder_ + "//resources//test.html");
  error_page_ = Utf8ToUtf16(folder_ + "//resources//error//error.html");
  // The first control triggers the bind; later ones reuse its answer through WkeKit.
  if (!kit().tried) InitializeWkeKit();
  kit_ = WkeKit();
  // Without a kit or a created view, view_ stays null and every later operation returns early.
  CreateView();
}

// Registers every callback with this as user data, which the static handlers cast back; false
// without a kit or when the engine makes no view.
bool CWkeWebkitUI::CreateView() {
  if (!kit_) return false;
  view_ = kit_->wkeCreateWebView();
  if (!view_) return false;
  kit_->wkeSetHandle(view_, GetNativeWidget());
  kit_->wkeSetTransparent(view_, false);
  kit_->wkeOnTitleChanged(view_, &CWkeWebkitUI::OnTitle, this);
  kit_->wkeOnURLChanged(view_, &CWkeWebkitUI::OnUrl, this);
  kit_->wkeOnAlertBox(view_, &CWkeWebkitUI::OnAlert, this);
  kit_->wkeOnNavigation(view_, &CWkeWebkitUI::OnNavigation, this);
  kit_->wkeOnCreateView(view_, &CWkeWebkitUI::OnCreateView, this);
  kit_->wkeOnDocumentReady(view_, &CWkeWebkitUI::OnReady, this);
  kit_->wkeOnLoadUrlBegin(view_, &CWkeWebkitUI::OnLoadUrlBegin, this);
  kit_->wkeOnLoadingFinish(view_, &CWkeWebkitUI::OnFinish, this);
  kit_->wkeOnDownload(view_, &CWkeWebkitUI::OnDownload, this);
  kit_->wkeOnWindowClosing(view_, &CWkeWebkitUI::OnClosing, this);
  kit_->wkeSetUserAgent(view_, kUserAgent);
  return true;
}

void CWkeWebkitUI::ReleaseView() {
  // The kit pointer stays, so RebuildView can make a new view later.
  if (!view_ || !WkeKit()) return;
  WkeKit()->wkeDestroyWebView(view_);
  view_ = nullptr;
}

// Does nothing when a view exists; otherwise reapplies the name, the zoom when SetZoom set one (0
// means never) and the stored prefixes.
bool CWkeWebkitUI::RebuildView() {
  if (view_) return true;
  if (!WkeKit() || !CreateView()) return false;
  if (!GetName().empty()) kit_->wkeSetName(view_, GetName().c_str());
  if (zoom_ > 0) kit_->wkeSetZoomFactor(view_, zoom_);
  if (!allowed_prefixes_.empty()) SetAllowedPrefixes(allowed_prefixes_);
  return true;
}

CWkeWebkitUI::~CWkeWebkitUI() {
  // Set first so engine callbacks arriving while the view is destroyed return early.
  destroyed_ = true;
  if (view_ && WkeKit()) WkeKit()->wkeDestroyWebView(view_);
  view_ = nullptr;
}

void CWkeWebkitUI::Attach(WindowImplBase* window, const std::string& name) {
  CControlUI::Attach(window, name);
  if (view_ && WkeKit()) kit_->wkeSetName(view_, name.c_str());
}

// Other attribute names are ignored; homepage also replaces the stored home page.
void CWkeWebkitUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "homepage") {
    home_page_ = Utf8ToUtf16(value);
    Navigate(home_page_);
  } else if (name == "url") {
    Navigate(Utf8ToUtf16(value));
  }
}

void CWkeWebkitUI::Navigate(const std::u16string& url) {
  if (!view_ || !WkeKit() || url.empty()) return;
  std::u16string scheme;
  size_t colon = url.find(u':');
  if (colon != std::u16string::npos && colon > 0) {
    for (size_t i = 0; i < colon; ++i) {
      char16_t c = url[i];
      bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                c == u'+' || c == u'-' || c == u'.';
      if (!ok) {
        scheme.clear();
        break;
      }
      scheme.push_back(AsciiToLower(c));
    }
  }
  if ((url.size() >= 8 && (scheme == u"http" || scheme == u"https")) || url == u"about:blank") {
    kit_->wkeLoadURLW(view_, url.c_str());
  } else if (scheme == u"file" || (scheme.empty() && url[0] == u'/')) {
    // A path of the installation (the error page, the home page) loads as
    // a file, as a file URL does.
    kit_->wkeLoadFileW(view_, url.c_str());
  } else {
    kit_->wkeLoadURLW(view_, url.c_str());
  }
}

void CWkeWebkitUI::CallJsFunction(const std::string& name, const std::vector<JsArg>& args) {
  if (!view_ || !WkeKit()) return;
  // Each argument becomes an engine value in the page's global context: text through jsStringW,
  // integers through jsInt, in the given order.
  jsExecState es = kit_->wkeGlobalExec(view_);
  std::vector<jsValue> values;
  for (const JsArg& a : args) {
    if (const auto* text = std::get_if<std::u16string>(&a))
      values.push_back(kit_->jsStringW(es, text->c_str()));
    else
      values.push_back(kit_->jsInt(std::get<int>(a)));
  }
  kit_->jsCallGlobal(es, kit_->jsGetGlobal(es, name.c_str()), values.data(),
                     static_cast<int>(values.size()));
}

void CWkeWebkitUI::SetAllowedPrefixes(std::vector<std::string> prefixes) {
  // Stored before the view check, so RebuildView can apply the list to a new view.
  allowed_prefixes_ = std::move(prefixes);
  if (!view_ || !WkeKit()) return;
  if (allowed_prefixes_.empty()) {
    kit_->wkeSetBridgeOrigins(view_, nullptr);
    return;
  }
  // Joined with a newline after each prefix, e.g. {"a/", "b/"} gives "a/\nb/\n"; an empty list
  // passes null to lift the limit.
  std::string list;
  for (const std::string& prefix : allowed_prefixes_) list += prefix + "\n";
  kit_->wkeSetBridgeOrigins(view_, list.c_str());
}

namespace {

// Collapses runs of slashes to one, e.g. "//opt//app" becomes "/opt/app".
std::string CollapseSlashes(std::string_view path) {
  std::string out;
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
  return out;
}

}  // namespace

bool CWkeWebkitUI::IsAllowedUrl(const std::string& url) const {
  if (allowed_prefixes_.empty() || url == "about:blank") return true;
  for (const std::string& prefix : allowed_prefixes_)
    if (!prefix.empty() && url.compare(0, prefix.size(), prefix) == 0) return true;
  // The installation's own error page may stand in for any failed page.
  constexpr std::string_view kFile = "file://";
  return url.starts_with(kFile) && !error_page_.empty() &&
         CollapseSlashes(std::string_view(url).substr(kFile.size())) ==
             CollapseSlashes(Utf16ToUtf8(error_page_));
}

void CWkeWebkitUI::SetZoom(float factor) {
  // Kept even without a view, so a rebuilt view gets it.
  zoom_ = factor;
  if (view_ && WkeKit()) kit_->wkeSetZoomFactor(view_, factor);
}

float CWkeWebkitUI::GetZoom() const {
  // 0 when there is no view or no kit.
  return view_ && WkeKit() ? kit_->wkeGetZoomFactor(view_) : 0.0f;
}

void CWkeWebkitUI::BindFunction(const std::string& name, wkeJsNativeFunction fn, void* param,
                                unsigned arg_count) {
  // The binding is process-wide, not tied to this control's view.
  if (const browserkit::NodeApi* k = WkeKit()) k->wkeJsBindFunction(name.c_str(), fn, param, arg_count);
}

std::string CWkeWebkitUI::ResolveLocalHook(const std::string& folder, const std::string& url) {
  // sizeof counts the terminating null, so subtracting 1 gives the prefix length.
  const size_t prefix = sizeof kLocalHookPrefix - 1;
  if (folder.empty() || url.compare(0, prefix, kLocalHookPrefix) != 0) return {};
  std::string rest = url.substr(prefix);
  // The query and fragment are cut before decoding, so "resources/a%20b.html?x=1" becomes
  // "resources/a b.html".
  rest = rest.substr(0, rest.find_first_of("?#"));
  gchar* decoded = g_uri_unescape_string(rest.c_str(), nullptr);  // null on "%00"
  if (!decoded) return {};
  std::string relative = decoded;
  g_free(decoded);
  // An empty rest would resolve to the root folder itself.
  if (relative.empty()) return {};
  char root[PATH_MAX], target[PATH_MAX];
  // realpath resolves ".." and symbolic links in both paths, so a decoded "../x" that leaves the
  // folder is caught by the prefix test below.
  if (!realpath(folder.c_str(), root)) return {};
  std::string candidate = std::string(root) + "/" + relative;
  if (!realpath(candidate.c_str(), target)) return {};
  // The root plus "/" keeps a sibling such as "/opt/app2" from matching the root "/opt/app"; a
  // root of "/" already ends in a slash.
  std::string base = std::string(root) == "/" ? "/" : std::string(root) + "/";
  if (std::string(target).compare(0, base.size(), base) != 0) return {};
  struct stat st;
  // Only regular files are served; folders and other kinds give empty.
  if (stat(target, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return target;
}

// ---- kit events ---------------------------------------------------------------------

void CWkeWebkitUI::OnTitle(wkeWebView, void* p, const wkeString title) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  if (self->destroyed_ || !self->callback_) return;
  self->callback_->OnWkeTitleChange(self, U16(self->kit_->wkeGetStringW(title)));
}

void CWkeWebkitUI::OnUrl(wkeWebView view, void* p, wkeWebFrameHandle frame, const wkeString url) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  // URL changes of frames other than the main frame are not reported.
  if (self->destroyed_ || !self->callback_ || !self->kit_->wkeIsMainFrame(view, frame)) return;
  self->callback_->OnWkeUrlChange(self, U16(self->kit_->wkeGetStringW(url)));
}

void CWkeWebkitUI::OnAlert(wkeWebView, void* p, const wkeString text) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  if (self->destroyed_ || !self->callback_) return;
  self->callback_->OnWkeAlertBox(self, U16(self->kit_->wkeGetStringW(text)));
}

bool CWkeWebkitUI::RefuseForeign(const std::u16string& url) {
  const std::string address = Utf16ToUtf8(url);
  if (IsAllowedUrl(address)) return false;
  // The refusal is logged even without an owner callback.
  g_message("uikit: refused to show %s in \"%s\"", address.c_str(), GetName().c_str());
  if (callback_) callback_->OnWkeRefusedNavigation(this, url);
  return true;
}

bool CWkeWebkitUI::OnNavigation(wkeWebView, void* p, wkeNavigationType type, const wkeString url) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  // After destruction the engine is answered true without any filtering or owner call.
  if (self->destroyed_) return true;
  std::u16string u = U16(self->kit_->wkeGetStringW(url));
  // false cancels the navigation; otherwise the owner decides, and without an owner it proceeds.
  if (self->RefuseForeign(u)) return false;
  return self->callback_ ? self->callback_->OnWkeNavigation(self, type, u) : true;
}

wkeWebView CWkeWebkitUI::OnCreateView(wkeWebView, void* p, wkeNavigationType type,
                                      const wkeString url, const wkeWindowFeatures* features) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  if (self->destroyed_) return nullptr;
  std::u16string u = U16(self->kit_->wkeGetStringW(url));
  // Null means no new view: the address is refused or there is no owner to make one.
  if (self->RefuseForeign(u) || !self->callback_) return nullptr;
  return self->callback_->OnWkeCreateView(self, type, u, features);
}

void CWkeWebkitUI::OnReady(wkeWebView, void* p) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  if (!self->destroyed_ && self->callback_) self->callback_->OnWkeDocumentReady(self);
}

bool CWkeWebkitUI::OnLoadUrlBegin(wkeWebView, void* p, const char* url, wkeNetJob job) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  // false lets the engine handle the request itself; non-hook URLs take that path too.
  if (self->destroyed_ || !url) return false;
  std::string file = ResolveLocalHook(self->folder_, url);
  if (file.empty()) return false;  // answered with 404
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return false;
  // Answers the request with the whole file; the length is cast to int for the engine call.
  self->kit_->wkeNetSetData(job, contents, static_cast<int>(length));
  g_free(contents);
  return true;
}

void CWkeWebkitUI::OnFinish(wkeWebView, void* p, const wkeString url, wkeLoadingResult result,
                            const wkeString reason) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  if (self->destroyed_) return;
  std::u16string u = U16(self->kit_->wkeGetStringW(url));
  // Only successful loads that are not the error page update last_url_.
  if (result == WKE_LOADING_SUCCEEDED && !Contains(u, u"error.html")) self->last_url_ = u;
  // The error page itself failing must not start a loop.
  if (result == WKE_LOADING_FAILED && !Contains(u, u"error.html")) {
    // A control limited to the local hook shows the error page through it,
    // so that the page's way back (a relative address) stays allowed.
    const bool through_hook = !self->allowed_prefixes_.empty() &&
                              self->IsAllowedUrl(std::string(kLocalHookPrefix) + "resources/");
    self->Navigate(through_hook ? Utf8ToUtf16(std::string(kLocalHookPrefix) +
                                              "resources/error/error.html")
                                : self->error_page_);
  }
  // The owner hears of the failure after the error page navigation has started.
  if (self->callback_)
    self->callback_->OnWkeLoadingFinish(self, u, result, U16(self->kit_->wkeGetStringW(reason)));
}

bool CWkeWebkitUI::OnDownload(wkeWebView, void* p, const char* url) {
  auto* self = static_cast<CWkeWebkitUI*>(p);
  if (self->destroyed_ || !self->callback_) return false;
  // A null URL is passed on as an empty string.
  return self->callback_->OnWkeDownload(self, url ? url : "");
}

// Both arguments are ignored; answering false keeps the view open.
bool CWkeWebkitUI::OnClosing(wkeWebView, void*) { return false; }

}  // namespace tovu::uikit

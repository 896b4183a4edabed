// "node.dll": the browser kit over WebKitGTK. See wke.h for the contract.
//
// Each wkeWebView owns a WebKitWebView with its own user content manager, so
// bound functions and the document-ready probe are injected per view. Script
// values live in a pool of JSCValue references drained on the next idle turn
// of the main loop.

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "browserkit/wke.h"
#include "common/export.h"

#define NODE_EXPORT TOVU_C_EXPORT

namespace {

constexpr char kHookScheme[] = "tovu";
constexpr char kReadyHandler[] = "tovuDocumentReady";

struct StringBox {
  std::string utf8;
  std::u16string utf16;
  bool has16 = false;
};

std::u16string ToU16(const char* utf8) {
  std::u16string out;
  if (!utf8) return out;
  glong n = 0;
  gunichar2* w = g_utf8_to_utf16(utf8, -1, nullptr, &n, nullptr);
  if (w) {
    out.assign(reinterpret_cast<const char16_t*>(w), static_cast<size_t>(n));
    g_free(w);
  }
  return out;
}

std::string ToU8(const char16_t* utf16) {
  std::string out;
  if (!utf16) return out;
  gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(utf16), -1, nullptr, nullptr,
                             nullptr);
  if (s) {
    out = s;
    g_free(s);
  }
  return out;
}

// ---- value pool ------------------------------------------------------------

struct Slot {
  JSCValue* value = nullptr;   // owned reference, or null for a global name
  std::string global_name;     // set for jsGetGlobal results
};

struct Pool {
  std::vector<Slot> slots;
  std::deque<std::string> texts;
  std::deque<std::u16string> texts16;
  std::uint32_t generation = 1;
  guint idle_source = 0;
};

Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

void DrainPool() {
  Pool& p = pool();
  for (Slot& s : p.slots)
    if (s.value) g_object_unref(s.value);
  p.slots.clear();
  p.texts.clear();
  p.texts16.clear();
  ++p.generation;
  if (p.generation == 0) p.generation = 1;
}

gboolean DrainPoolOnIdle(gpointer) {
  pool().idle_source = 0;
  DrainPool();
  return G_SOURCE_REMOVE;
}

void ScheduleDrain() {
  Pool& p = pool();
  if (!p.idle_source) p.idle_source = g_idle_add(DrainPoolOnIdle, nullptr);
}

jsValue AddSlot(Slot slot) {
  Pool& p = pool();
  p.slots.push_back(std::move(slot));
  ScheduleDrain();
  return (static_cast<jsValue>(p.generation) << 32) | static_cast<jsValue>(p.slots.size());
}

// Takes ownership of |value|.
jsValue Adopt(JSCValue* value) {
  if (!value) return 0;
  Slot s;
  s.value = value;
  return AddSlot(std::move(s));
}

const Slot* Lookup(jsValue v) {
  if (v <= 0) return nullptr;
  Pool& p = pool();
  auto gen = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32);
  auto index = static_cast<std::uint32_t>(v & 0xffffffff);
  if (gen != p.generation || index == 0 || index > p.slots.size()) return nullptr;
  return &p.slots[index - 1];
}

JSCValue* LookupValue(jsValue v) {
  const Slot* s = Lookup(v);
  return s ? s->value : nullptr;
}

JSCContext* SharedContext() {
  static JSCContext* context = jsc_context_new();
  return context;
}

// The program's name for its web data folders: the program file's name
// ("Velmora.exe"), else GLib's program name.
std::string ProgramName() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string name;
  if (exe) {
    gchar* base = g_path_get_basename(exe);
    name = base;
    g_free(base);
    g_free(exe);
  }
  if (name.empty() || name == "." || name == "/") name = g_get_prgname() ? g_get_prgname() : "";
  if (name.empty() || name == "." || name == "/") name = "page";
  return name;
}

void OnHookRequest(WebKitURISchemeRequest* request, gpointer);

// Every view's engine context. Its cache and data (cookies, local storage,
// the disk cache) live in the suite's own folders, one per program so that
// programs keep apart what they kept apart before:
// $XDG_CACHE_HOME/TovuSoft/webkit/<program> and
// $XDG_DATA_HOME/TovuSoft/webkit/<program>. The engine's default would be
// folders named after the program directly in the user's cache and data
// folders, which nothing of the suite knows to remove.
//
// One context is shared by all views of the program (so they share one
// network process). It is made with the first view and dropped with the
// last: the engine ends its network process only once no context is left,
// so a program without views keeps no engine process alive.
WebKitWebContext*& ContextSlot() {
  static WebKitWebContext* context = nullptr;
  return context;
}

WebKitWebContext* MakeSuiteWebContext() {
  const std::string program = ProgramName();
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "TovuSoft", "webkit", program.c_str(),
                                  nullptr);
  gchar* data = g_build_filename(g_get_user_data_dir(), "TovuSoft", "webkit", program.c_str(),
                                 nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-cache-directory", cache, "base-data-directory", data, nullptr);
  g_free(cache);
  g_free(data);
  WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(made, kHookScheme, OnHookRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(made);
  webkit_security_manager_register_uri_scheme_as_secure(security, kHookScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kHookScheme);
  return made;
}

WebKitWebContext* SuiteWebContext() {
  WebKitWebContext*& context = ContextSlot();
  if (!context) context = MakeSuiteWebContext();
  return context;
}

// ---- views -------------------------------------------------------------------

struct Binding {
  std::string name;
  jsNativeFunction fn = nullptr;
  wkeJsNativeFunction fn_param = nullptr;
  void* param = nullptr;
  unsigned arg_count = 0;
};

std::vector<Binding>& bindings() {
  static auto* b = new std::vector<Binding>();
  return *b;
}

}  // namespace

struct tagJsExecState {
  wkeWebView view = nullptr;
  JSCContext* context = nullptr;  // where new values are made
  JSCValue* args = nullptr;       // array of arguments inside a bound call
};

struct tagWkeNetJob {
  bool has_data = false;
  std::string data;
  std::string mime;
};

struct tagWkeString : StringBox {};

struct tagWkeWebView {
  WebKitWebView* web = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string name;
  bool load_failed = false;
  tagJsExecState global_state;

  wkeTitleChangedCallback on_title = nullptr;
  void* on_title_param = nullptr;
  wkeURLChangedCallback on_url = nullptr;
  void* on_url_param = nullptr;
  wkeNavigationCallback on_navigation = nullptr;
  void* on_navigation_param = nullptr;
  wkeCreateViewCallback on_create = nullptr;
  void* on_create_param = nullptr;
  wkeDocumentReadyCallback on_ready = nullptr;
  void* on_ready_param = nullptr;
  wkeLoadUrlBeginCallback on_load_begin = nullptr;
  void* on_load_begin_param = nullptr;
  wkeLoadingFinishCallback on_finish = nullptr;
  void* on_finish_param = nullptr;
  wkeDownloadCallback on_download = nullptr;
  void* on_download_param = nullptr;
  wkeAlertBoxCallback on_alert = nullptr;
  void* on_alert_param = nullptr;
  wkeWindowClosingCallback on_closing = nullptr;
  void* on_closing_param = nullptr;

  // Pages that may call bound functions (wkeSetBridgeOrigins).
  bool bridge_restricted = false;
  std::vector<std::string> bridge_prefixes;
};

namespace {

bool g_initialized = false;
// The main frame is the only frame the UI process sees; its handle is the
// view itself.
wkeWebFrameHandle MainFrameOf(wkeWebView view) { return view; }

std::vector<wkeWebView>& views() {
  static auto* v = new std::vector<wkeWebView>();
  return *v;
}

bool IsLive(wkeWebView view) {
  for (wkeWebView v : views())
    if (v == view) return true;
  return false;
}

wkeWebView ViewOf(WebKitWebView* web) {
  return static_cast<wkeWebView>(g_object_get_data(G_OBJECT(web), "tovu-wke-view"));
}

tagWkeString MakeString(const char* utf8) {
  tagWkeString s;
  s.utf8 = utf8 ? utf8 : "";
  return s;
}

bool ValidBindingName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '_' || c == '$')) return false;
  return !g_ascii_isdigit(name[0]) && name != kReadyHandler;
}

// The page side of a bound function: a global that posts its arguments to
// the handler of the same name and returns the Promise of the reply.
std::string BindingScript(const std::string& name) {
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&"
         "window.webkit.messageHandlers['" + name + "'];if(!h)return;window['" + name +
         "']=function(){return h.postMessage(Array.prototype.slice.call(arguments));};})();";
}

struct BoundCall {
  wkeWebView view;
  size_t binding;
};

// Whether the page |view| shows may call bound functions. The page's
// address is the view's: the bridge is installed into top frames only.
bool BridgeAllowed(wkeWebView view, const std::string& name) {
  if (!view->bridge_restricted) return true;
  const char* uri = webkit_web_view_get_uri(view->web);
  const std::string address = uri ? uri : "";
  for (const std::string& prefix : view->bridge_prefixes)
    if (address.compare(0, prefix.size(), prefix) == 0) return true;
  g_warning("browserkit: refused bridge call \"%s\" from %s", name.c_str(),
            address.empty() ? "(no address)" : address.c_str());
  return false;
}

gboolean OnBoundCall(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer data) {
  auto* call = static_cast<BoundCall*>(data);
  if (call->binding >= bindings().size()) return FALSE;
  const Binding b = bindings()[call->binding];
  tagJsExecState es;
  es.view = call->view;
  es.context = jsc_value_get_context(value);
  if (jsc_value_is_array(value)) es.args = value;
  const bool allowed = IsLive(call->view) && BridgeAllowed(call->view, b.name);
  jsValue result = !allowed ? 0 : b.fn_param ? b.fn_param(&es, b.param) : b.fn ? b.fn(&es) : 0;
  JSCValue* out = LookupValue(result);
  if (out) {
    webkit_script_message_reply_return_value(reply, out);
  } else {
    JSCValue* undefined = jsc_value_new_undefined(es.context);
    webkit_script_message_reply_return_value(reply, undefined);
    g_object_unref(undefined);
  }
  return TRUE;
}

void FreeBoundCall(gpointer data, GClosure*) { delete static_cast<BoundCall*>(data); }

void InstallBinding(wkeWebView view, size_t index, bool run_now) {
  const Binding& b = bindings()[index];
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          view->content, b.name.c_str(), nullptr))
    return;  // already there
  std::string signal = "script-message-with-reply-received::" + b.name;
  g_signal_connect_data(view->content, signal.c_str(), G_CALLBACK(OnBoundCall),
                        new BoundCall{view, index}, FreeBoundCall, GConnectFlags(0));
  std::string script = BindingScript(b.name);
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(view->content, user_script);
  webkit_user_script_unref(user_script);
  // A view that has not loaded anything has no page to run it in; asking
  // would only start its web process early (its page gets the user script).
  if (run_now && webkit_web_view_get_uri(view->web))
    webkit_web_view_evaluate_javascript(view->web, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// ---- WebKit signal handlers --------------------------------------------------

void OnTitle(WebKitWebView* web, GParamSpec*, gpointer data) {
  auto* view = static_cast<wkeWebView>(data);
  if (!view->on_title) return;
  tagWkeString s = MakeString(webkit_web_view_get_title(web));
  view->on_title(view, view->on_title_param, &s);
}

void OnUri(WebKitWebView* web, GParamSpec*, gpointer data) {
  auto* view = static_cast<wkeWebView>(data);
  if (!view->on_url) return;
  tagWkeString s = MakeString(webkit_web_view_get_uri(web));
  view->on_url(view, view->on_url_param, MainFrameOf(view), &s);
}

wkeNavigationType NavigationType(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return WKE_NAVIGATION_TYPE_LINKCLICK;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return WKE_NAVIGATION_TYPE_FORMSUBMITTE;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return WKE_NAVIGATION_TYPE_BACKFORWARD;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return WKE_NAVIGATION_TYPE_RELOAD;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return WKE_NAVIGATION_TYPE_FORMRESUBMITT;
    default: return WKE_NAVIGATION_TYPE_OTHER;
  }
}

std::string ActionUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// A new window is never made by the engine: the owner may name a view of its
// own to load the URL into.
void OfferNewWindow(wkeWebView view, WebKitNavigationAction* action) {
  if (!view->on_create) return;
  std::string uri = ActionUri(action);
  tagWkeString s = MakeString(uri.c_str());
  wkeWebView target = view->on_create(view, view->on_create_param, NavigationType(action), &s,
                                      nullptr);
  if (target && target != view && IsLive(target) && !uri.empty())
    webkit_web_view_load_uri(target->web, uri.c_str());
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<wkeWebView>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      if (!view->on_navigation) return FALSE;
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = ActionUri(action);
      tagWkeString s = MakeString(uri.c_str());
      if (view->on_navigation(view, view->on_navigation_param, NavigationType(action), &s))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      OfferNewWindow(view, action);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
      const char* uri = request ? webkit_uri_request_get_uri(request) : "";
      if (view->on_download) view->on_download(view, view->on_download_param, uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  OfferNewWindow(static_cast<wkeWebView>(data), action);
  return nullptr;
}

void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<wkeWebView>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    view->load_failed = false;
  } else if (event == WEBKIT_LOAD_FINISHED && !view->load_failed && view->on_finish) {
    tagWkeString url = MakeString(webkit_web_view_get_uri(web));
    tagWkeString reason = MakeString("");
    view->on_finish(view, view->on_finish_param, &url, WKE_LOADING_SUCCEEDED, &reason);
  }
}

// Certificate authorities trusted besides the system's (wkeSetTrustedCaFile).
GList* g_trusted_cas = nullptr;

// Whether |certificate| chains to one of the extra authorities and names
// |identity|, and is within its dates.
bool TrustedByExtraCa(GTlsCertificate* certificate, GSocketConnectable* identity) {
  for (GList* ca = g_trusted_cas; ca; ca = ca->next) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTlsCertificateFlags flags = g_tls_certificate_verify(certificate, identity, G_TLS_CERTIFICATE(ca->data));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (flags == 0) return true;
  }
  return false;
}

// A page whose certificate the system does not know: accepted for its host
// when an extra authority vouches for it, then loaded again. Anything else
// stays a failed load.
gboolean OnTlsErrors(WebKitWebView* web, char* failing_uri, GTlsCertificate* certificate,
                     GTlsCertificateFlags, gpointer) {
  if (!g_trusted_cas || !certificate || !failing_uri) return FALSE;
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return FALSE;
  gboolean handled = FALSE;
  const char* host = g_uri_get_host(uri);
  if (host && *host && g_strcmp0(g_uri_get_scheme(uri), "https") == 0) {
    const int port = g_uri_get_port(uri);
    GSocketConnectable* identity = g_network_address_new(host, port > 0 ? port : 443);
    if (TrustedByExtraCa(certificate, identity)) {
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(web),
                                                        certificate, host);
      webkit_web_view_load_uri(web, failing_uri);
      handled = TRUE;
    }
    g_object_unref(identity);
  }
  g_uri_unref(uri);
  return handled;
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                      gpointer data) {
  auto* view = static_cast<wkeWebView>(data);
  view->load_failed = true;
  bool cancelled =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (view->on_finish) {
    tagWkeString url = MakeString(failing_uri);
    tagWkeString reason = MakeString(error ? error->message : "");
    view->on_finish(view, view->on_finish_param, &url,
                    cancelled ? WKE_LOADING_CANCELED : WKE_LOADING_FAILED, &reason);
  }
  return TRUE;  // no engine error page: the owner shows its own
}

gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* view = static_cast<wkeWebView>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_ALERT &&
      view->on_alert) {
    tagWkeString s = MakeString(webkit_script_dialog_get_message(dialog));
    view->on_alert(view, view->on_alert_param, &s);
  }
  // Never a modal engine dialog: confirm answers false, prompt null.
  return TRUE;
}

void OnClose(WebKitWebView*, gpointer data) {
  auto* view = static_cast<wkeWebView>(data);
  if (view->on_closing) view->on_closing(view, view->on_closing_param);
}

void OnReadyMessage(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* view = static_cast<wkeWebView>(data);
  if (view->on_ready) view->on_ready(view, view->on_ready_param);
}

void OnHookRequest(WebKitURISchemeRequest* request, gpointer) {
  wkeWebView view = nullptr;
  if (WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request)) view = ViewOf(web);
  tagWkeNetJob job;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  bool handled = view && view->on_load_begin &&
                 view->on_load_begin(view, view->on_load_begin_param, uri, &job);
  if (!handled || !job.has_data) {
    static const char kNotFound[] = "Not Found";
    GInputStream* stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1,
                                                                nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream,
                                                                       sizeof kNotFound - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  std::string mime = job.mime;
  if (mime.empty()) {
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(uri, reinterpret_cast<const guchar*>(job.data.data()),
                                       job.data.size(), &uncertain);
    gchar* guessed = type ? g_content_type_get_mime_type(type) : nullptr;
    mime = guessed ? guessed : "application/octet-stream";
    g_free(guessed);
    g_free(type);
  }
  GBytes* bytes = g_bytes_new(job.data.data(), job.data.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(job.data.size()),
                                   mime.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string ScriptArgument(JSCValue* value) {
  gchar* json = value ? jsc_value_to_json(value, 0) : nullptr;
  std::string out = json ? json : "";
  g_free(json);
  return out;
}

void FinishCall(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

// Once the engine has let go of the last view's pages (its processes end a
// moment after the view), the freed heap goes back to the system: a
// program that sits without views for long stays small.
constexpr guint kHeapTrimDelaySeconds = 3;

void ScheduleHeapTrim() {
  static guint source = 0;
  if (source) g_source_remove(source);
  source = g_timeout_add_seconds(kHeapTrimDelaySeconds, [](gpointer) -> gboolean {
    source = 0;
#ifdef __GLIBC__
    if (views().empty()) malloc_trim(0);
#endif
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

// ---- exports -------------------------------------------------------------------

NODE_EXPORT void wkeDestroyWebView(wkeWebView view);

NODE_EXPORT bool wkeIsInitialize(void) { return g_initialized; }

NODE_EXPORT void wkeInitializeEx(const wkeSettings*) {
  if (g_initialized) return;
  // The first engine context is made before the kit's own script context:
  // made after it, the engine's pages never load. Later ones (after the
  // last view took the previous one along) come with the next view.
  SuiteWebContext();
  SharedContext();
  g_initialized = true;
}

NODE_EXPORT bool wkeSetTrustedCaFile(const char* pem_file) {
  g_list_free_full(g_trusted_cas, g_object_unref);
  g_trusted_cas = nullptr;
  if (!pem_file || !*pem_file) return true;
  g_trusted_cas = g_tls_certificate_list_new_from_file(pem_file, nullptr);
  return g_trusted_cas != nullptr;
}

NODE_EXPORT void wkeShutdown(void) {
  while (!views().empty()) wkeDestroyWebView(views().back());
  Pool& p = pool();
  if (p.idle_source) g_source_remove(p.idle_source);
  p.idle_source = 0;
  DrainPool();
  g_initialized = false;
}

NODE_EXPORT wkeWebView wkeCreateWebView(void) {
  if (!g_initialized) wkeInitializeEx(nullptr);
  auto* view = new tagWkeWebView();
  view->global_state.view = view;
  view->global_state.context = SharedContext();
  WebKitWebContext* context = SuiteWebContext();
  view->content = webkit_user_content_manager_new();
  view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                           view->content, "web-context", context, nullptr));
  g_object_ref_sink(view->web);
  g_object_set_data(G_OBJECT(view->web), "tovu-wke-view", view);
  g_signal_connect(view->web, "notify::title", G_CALLBACK(OnTitle), view);
  g_signal_connect(view->web, "notify::uri", G_CALLBACK(OnUri), view);
  g_signal_connect(view->web, "decide-policy", G_CALLBACK(OnDecidePolicy), view);
  g_signal_connect(view->web, "create", G_CALLBACK(OnCreate), view);
  g_signal_connect(view->web, "load-changed", G_CALLBACK(OnLoadChanged), view);
  g_signal_connect(view->web, "load-failed", G_CALLBACK(OnLoadFailed), view);
  g_signal_connect(view->web, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), view);
  g_signal_connect(view->web, "script-dialog", G_CALLBACK(OnScriptDialog), view);
  g_signal_connect(view->web, "close", G_CALLBACK(OnClose), view);

  webkit_user_content_manager_register_script_message_handler(view->content, kReadyHandler);
  g_signal_connect(view->content, (std::string("script-message-received::") + kReadyHandler).c_str(),
                   G_CALLBACK(OnReadyMessage), view);
  std::string ready = std::string(
      "(function(){function r(){try{window.webkit.messageHandlers.") + kReadyHandler +
      ".postMessage(0);}catch(e){}}if(document.readyState==='loading')"
      "document.addEventListener('DOMContentLoaded',r,{once:true});else r();})();";
  WebKitUserScript* script = webkit_user_script_new(
      ready.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(view->content, script);
  webkit_user_script_unref(script);

  views().push_back(view);
  for (size_t i = 0; i < bindings().size(); ++i) InstallBinding(view, i, false);
  return view;
}

NODE_EXPORT void wkeDestroyWebView(wkeWebView view) {
  if (!IsLive(view)) return;
  auto& v = views();
  for (auto it = v.begin(); it != v.end(); ++it)
    if (*it == view) {
      v.erase(it);
      break;
    }
  g_signal_handlers_disconnect_by_data(view->web, view);
  // Bound-call closures carry their own data; drop them with the manager.
  g_signal_handlers_disconnect_matched(view->content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(OnBoundCall), nullptr);
  g_signal_handlers_disconnect_by_data(view->content, view);
  g_object_set_data(G_OBJECT(view->web), "tovu-wke-view", nullptr);
  webkit_web_view_stop_loading(view->web);
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view->web)))
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view->web));
  webkit_web_view_try_close(view->web);
  g_object_unref(view->web);
  g_object_unref(view->content);
  delete view;
  // The last view takes the context along, and with it the network process.
  if (v.empty() && ContextSlot()) {
    g_object_unref(ContextSlot());
    ContextSlot() = nullptr;
    ScheduleHeapTrim();
  }
}

NODE_EXPORT void wkeSetHandle(wkeWebView view, void* host) {
  if (!IsLive(view) || !host || !GTK_IS_CONTAINER(host)) return;
  GtkWidget* widget = GTK_WIDGET(view->web);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    if (parent == host) return;
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
  gtk_container_add(GTK_CONTAINER(host), widget);
  gtk_widget_set_hexpand(widget, TRUE);
  gtk_widget_set_vexpand(widget, TRUE);
  gtk_widget_show(widget);
}

NODE_EXPORT void wkeSetName(wkeWebView view, const char* name) {
  if (!IsLive(view)) return;
  view->name = name ? name : "";
  gtk_widget_set_name(GTK_WIDGET(view->web), view->name.c_str());
}

NODE_EXPORT void wkeSetTransparent(wkeWebView view, bool transparent) {
  if (!IsLive(view)) return;
  GdkRGBA color = {1, 1, 1, transparent ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view->web, &color);
}

NODE_EXPORT void wkeSetUserAgent(wkeWebView view, const char* user_agent) {
  if (!IsLive(view)) return;
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view->web), user_agent);
}

NODE_EXPORT void wkeResize(wkeWebView view, int width, int height) {
  if (!IsLive(view)) return;
  gtk_widget_set_size_request(GTK_WIDGET(view->web), width < 0 ? -1 : width,
                              height < 0 ? -1 : height);
}

NODE_EXPORT void wkeSetZoomFactor(wkeWebView view, float factor) {
  if (!IsLive(view) || !(factor > 0)) return;
  webkit_web_view_set_zoom_level(view->web, factor);
}

NODE_EXPORT float wkeGetZoomFactor(wkeWebView view) {
  return IsLive(view) ? static_cast<float>(webkit_web_view_get_zoom_level(view->web)) : 0.0f;
}

NODE_EXPORT void wkeLoadURLW(wkeWebView view, const char16_t* url) {
  if (!IsLive(view) || !url) return;
  webkit_web_view_load_uri(view->web, ToU8(url).c_str());
}

NODE_EXPORT void wkeLoadFileW(wkeWebView view, const char16_t* file) {
  if (!IsLive(view) || !file) return;
  std::string path = ToU8(file);
  if (g_str_has_prefix(path.c_str(), "file:")) {
    webkit_web_view_load_uri(view->web, path.c_str());
    return;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) webkit_web_view_load_uri(view->web, uri);
  g_free(uri);
}

NODE_EXPORT void wkeReload(wkeWebView view) {
  if (IsLive(view)) webkit_web_view_reload(view->web);
}

NODE_EXPORT void wkeSetFocus(wkeWebView view) {
  if (IsLive(view)) gtk_widget_grab_focus(GTK_WIDGET(view->web));
}

NODE_EXPORT void wkeKillFocus(wkeWebView view) {
  if (!IsLive(view)) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view->web));
  if (GTK_IS_WINDOW(top) && gtk_widget_has_focus(GTK_WIDGET(view->web)))
    gtk_window_set_focus(GTK_WINDOW(top), nullptr);
}

NODE_EXPORT bool wkeIsMainFrame(wkeWebView view, wkeWebFrameHandle frame) {
  return IsLive(view) && frame == MainFrameOf(view);
}

NODE_EXPORT const char* wkeGetString(const wkeString string) {
  return string ? string->utf8.c_str() : "";
}

NODE_EXPORT const char16_t* wkeGetStringW(const wkeString string) {
  if (!string) return u"";
  if (!string->has16) {
    string->utf16 = ToU16(string->utf8.c_str());
    string->has16 = true;
  }
  return string->utf16.c_str();
}

#define TOVU_WKE_SETTER(export_name, type, field)                               \
  NODE_EXPORT void export_name(wkeWebView view, type cb, void* param) {          \
    if (!IsLive(view)) return;                                                  \
    view->field = cb;                                                           \
    view->field##_param = param;                                                \
  }
TOVU_WKE_SETTER(wkeOnTitleChanged, wkeTitleChangedCallback, on_title)
TOVU_WKE_SETTER(wkeOnURLChanged, wkeURLChangedCallback, on_url)
TOVU_WKE_SETTER(wkeOnNavigation, wkeNavigationCallback, on_navigation)
TOVU_WKE_SETTER(wkeOnCreateView, wkeCreateViewCallback, on_create)
TOVU_WKE_SETTER(wkeOnDocumentReady, wkeDocumentReadyCallback, on_ready)
TOVU_WKE_SETTER(wkeOnLoadUrlBegin, wkeLoadUrlBeginCallback, on_load_begin)
TOVU_WKE_SETTER(wkeOnLoadingFinish, wkeLoadingFinishCallback, on_finish)
TOVU_WKE_SETTER(wkeOnDownload, wkeDownloadCallback, on_download)
TOVU_WKE_SETTER(wkeOnAlertBox, wkeAlertBoxCallback, on_alert)
TOVU_WKE_SETTER(wkeOnWindowClosing, wkeWindowClosingCallback, on_closing)
#undef TOVU_WKE_SETTER

NODE_EXPORT void wkeSetBridgeOrigins(wkeWebView view, const char* prefixes) {
  if (!IsLive(view)) return;
  view->bridge_prefixes.clear();
  view->bridge_restricted = prefixes != nullptr;
  if (!prefixes) return;
  std::string list = prefixes;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) view->bridge_prefixes.push_back(list.substr(start, end - start));
    start = end + 1;
  }
}

NODE_EXPORT void wkeNetSetMIMEType(wkeNetJob job, const char* mime_type) {
  if (job) job->mime = mime_type ? mime_type : "";
}

NODE_EXPORT void wkeNetSetData(wkeNetJob job, const void* data, int length) {
  if (!job || length < 0 || (length > 0 && !data)) return;
  job->data.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  job->has_data = true;
}

// Requests of the hook scheme are always held for the callback; nothing more
// to do, kept for callers that mark a request as theirs.
NODE_EXPORT void wkeNetHookRequest(wkeNetJob) {}

NODE_EXPORT const char* wkeUtilDecodeURLEscape(const char* url) {
  static thread_local std::string decoded;
  decoded.clear();
  if (!url) return decoded.c_str();
  // Decoded by hand so that an invalid escape stays as written and "%00"
  // cannot cut the text short.
  for (size_t i = 0; url[i]; ++i) {
    if (url[i] == '%' && g_ascii_isxdigit(url[i + 1]) && g_ascii_isxdigit(url[i + 2])) {
      char c = static_cast<char>(g_ascii_xdigit_value(url[i + 1]) * 16 +
                                 g_ascii_xdigit_value(url[i + 2]));
      if (c != '\0') {
        decoded.push_back(c);
        i += 2;
        continue;
      }
    }
    decoded.push_back(url[i]);
  }
  return decoded.c_str();
}

NODE_EXPORT jsExecState wkeGlobalExec(wkeWebView view) {
  return IsLive(view) ? &view->global_state : nullptr;
}

NODE_EXPORT wkeWebView jsGetWebView(jsExecState es) { return es ? es->view : nullptr; }

namespace {
void AddBinding(Binding b) {
  if (!ValidBindingName(b.name)) {
    g_warning("browserkit: refused to bind \"%s\"", b.name.c_str());
    return;
  }
  for (size_t i = 0; i < bindings().size(); ++i) {
    if (bindings()[i].name == b.name) {
      bindings()[i] = b;  // the newest function answers
      return;
    }
  }
  bindings().push_back(std::move(b));
  for (wkeWebView view : views()) InstallBinding(view, bindings().size() - 1, true);
}
}  // namespace

NODE_EXPORT void jsBindFunction(const char* name, jsNativeFunction fn, unsigned arg_count) {
  if (!name || !fn) return;
  AddBinding(Binding{name, fn, nullptr, nullptr, arg_count});
}

NODE_EXPORT void wkeJsBindFunction(const char* name, wkeJsNativeFunction fn, void* param,
                                   unsigned arg_count) {
  if (!name || !fn) return;
  AddBinding(Binding{name, nullptr, fn, param, arg_count});
}

NODE_EXPORT int jsArgCount(jsExecState es) {
  if (!es || !es->args) return 0;
  JSCValue* length = jsc_value_object_get_property(es->args, "length");
  int n = length ? jsc_value_to_int32(length) : 0;
  if (length) g_object_unref(length);
  return n;
}

NODE_EXPORT jsValue jsArg(jsExecState es, int index) {
  if (!es || !es->args || index < 0 || index >= jsArgCount(es)) return 0;
  return Adopt(jsc_value_object_get_property_at_index(es->args, static_cast<guint>(index)));
}

NODE_EXPORT int jsToInt(jsExecState, jsValue v) {
  JSCValue* value = LookupValue(v);
  return value ? jsc_value_to_int32(value) : 0;
}

NODE_EXPORT const char* jsToTempString(jsExecState, jsValue v) {
  Pool& p = pool();
  JSCValue* value = LookupValue(v);
  std::string text;
  if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  p.texts.push_back(std::move(text));
  ScheduleDrain();
  return p.texts.back().c_str();
}

NODE_EXPORT const char16_t* jsToTempStringW(jsExecState es, jsValue v) {
  const char* utf8 = jsToTempString(es, v);
  Pool& p = pool();
  p.texts16.push_back(ToU16(utf8));
  return p.texts16.back().c_str();
}

NODE_EXPORT jsValue jsInt(int n) { return Adopt(jsc_value_new_number(SharedContext(), n)); }

static JSCContext* ContextOf(jsExecState es) {
  return es && es->context ? es->context : SharedContext();
}

NODE_EXPORT jsValue jsString(jsExecState es, const char* text) {
  return Adopt(jsc_value_new_string(ContextOf(es), text ? text : ""));
}

NODE_EXPORT jsValue jsStringW(jsExecState es, const char16_t* text) {
  return jsString(es, ToU8(text).c_str());
}

NODE_EXPORT jsValue jsUndefined(void) { return 0; }

NODE_EXPORT jsValue jsEmptyArray(jsExecState es) {
  return Adopt(jsc_value_new_array(ContextOf(es), G_TYPE_NONE));
}

NODE_EXPORT jsValue jsEmptyObject(jsExecState es) {
  return Adopt(jsc_value_new_object(ContextOf(es), nullptr, nullptr));
}

namespace {
JSCValue* OwnedOrUndefined(jsExecState es, jsValue v) {
  JSCValue* value = LookupValue(v);
  return value ? JSC_VALUE(g_object_ref(value)) : jsc_value_new_undefined(ContextOf(es));
}
}  // namespace

NODE_EXPORT void jsSet(jsExecState es, jsValue object, const char* name, jsValue v) {
  JSCValue* target = LookupValue(object);
  if (!target || !name || !jsc_value_is_object(target)) return;
  JSCValue* value = OwnedOrUndefined(es, v);
  jsc_value_object_set_property(target, name, value);
  g_object_unref(value);
}

NODE_EXPORT void jsSetAt(jsExecState es, jsValue array, int index, jsValue v) {
  JSCValue* target = LookupValue(array);
  if (!target || index < 0 || !jsc_value_is_object(target)) return;
  JSCValue* value = OwnedOrUndefined(es, v);
  jsc_value_object_set_property_at_index(target, static_cast<guint>(index), value);
  g_object_unref(value);
}

NODE_EXPORT jsValue jsGetAt(jsExecState, jsValue array, int index) {
  JSCValue* target = LookupValue(array);
  if (!target || index < 0 || !jsc_value_is_object(target)) return 0;
  return Adopt(jsc_value_object_get_property_at_index(target, static_cast<guint>(index)));
}

NODE_EXPORT int jsGetLength(jsExecState, jsValue array) {
  JSCValue* target = LookupValue(array);
  if (!target || !jsc_value_is_object(target)) return 0;
  JSCValue* length = jsc_value_object_get_property(target, "length");
  int n = length ? jsc_value_to_int32(length) : 0;
  if (length) g_object_unref(length);
  return n;
}

NODE_EXPORT jsValue jsGetGlobal(jsExecState es, const char* name) {
  if (!es || !name) return 0;
  Slot s;
  s.global_name = name;
  return AddSlot(std::move(s));
}

NODE_EXPORT jsValue jsCallGlobal(jsExecState es, jsValue func, jsValue* args, int arg_count) {
  const Slot* f = Lookup(func);
  if (!es || !IsLive(es->view) || !f || f->global_name.empty() || arg_count < 0 ||
      (arg_count > 0 && !args))
    return 0;
  // The body names only its own parameters; the page function's name and the
  // arguments travel as data (JSON texts parsed in the page).
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "__f", g_variant_new_string(f->global_name.c_str()));
  std::string body = "var fn = window[__f]; if (typeof fn !== 'function') return undefined; "
                     "return fn(";
  for (int i = 0; i < arg_count; ++i) {
    if (i) body += ", ";
    std::string json = ScriptArgument(LookupValue(args[i]));
    if (json.empty()) {
      body += "undefined";
      continue;
    }
    std::string key = "__a" + std::to_string(i);
    g_variant_builder_add(&builder, "{sv}", key.c_str(), g_variant_new_string(json.c_str()));
    body += "JSON.parse(" + key + ")";
  }
  body += ");";
  webkit_web_view_call_async_javascript_function(es->view->web, body.c_str(), -1,
                                                 g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, FinishCall, nullptr);
  return 0;
}

// The kit as its users see it: loaded through the binding, driven from a GTK
// main loop under Xvfb.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browserkit/node_binding.h"
#include "tests/support/engine_children.h"
#include "tests/support/loopback_page.h"
#include "tests/support/main_loop.h"
#include "tests/support/ports.h"

namespace tovu::browserkit {
namespace {

// Builds the binding once, on the first call, through a function-local static whose initializer
// runs a single time; the binding is never deleted, so the returned table stays valid for every
// test and for the captureless callbacks that call Kit() from inside the engine.
const NodeApi& Kit() {
  static NodeBinding* binding = [] {
    auto* b = new NodeBinding();
    b->Bind(NODE_DLL_PATH);
    return b;
  }();
  return binding->api();
}

using tovu::testing::RunUntil;

// Converts a NUL-terminated UTF-16 string to UTF-8 with GLib; the length -1 means read up to the
// terminator, and a failed conversion returns null, which becomes an empty string.
std::string U8(const char16_t* s) {
  gchar* t = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(s), -1, nullptr, nullptr, nullptr);
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

// Turns a UTF-8 string into the UTF-16 form that wkeLoadURLW takes; as in U8, a failed conversion
// yields an empty string, and the GLib buffer is freed after the copy.
std::u16string U16(const std::string& s) {
  gunichar2* t = g_utf8_to_utf16(s.c_str(), -1, nullptr, nullptr, nullptr);
  std::u16string out = t ? reinterpret_cast<const char16_t*>(t) : u"";
  g_free(t);
  return out;
}

// One record per loading-finish callback, with the URL and reason copied to UTF-8 so they outlive
// the engine's strings.
struct Finish {
  std::string url;
  wkeLoadingResult result;
  std::string reason;
};

// One window hosting one view; every callback is recorded.
class KitViewTest : public ::testing::Test {
 protected:
  // Runs once before the fixture's tests: without a display the suite stops here, and a null
  // wkeShutdown pointer ends the setup before wkeInitializeEx is ever called through an unresolved
  // table.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    ASSERT_NE(Kit().wkeShutdown, nullptr);
    Kit().wkeInitializeEx(nullptr);
  }

  // The window is shown before MakeView, so each view is attached to a host box that is already on
  // screen; the close test later checks that this box is still realized.
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    host_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), host_);
    gtk_widget_show_all(window_);
    MakeView();
  }

  // A new view in the window, every callback recorded.
  void MakeView() {
    // ASSERT_NE returns from this void method on failure, so a null view leaves no callbacks
    // registered.
    view_ = Kit().wkeCreateWebView();
    ASSERT_NE(view_, nullptr);
    Kit().wkeSetHandle(view_, host_);
    // Each callback is a captureless lambda, so the fixture travels as the user pointer and is
    // cast back; the title is stored as UTF-8 so WaitTitle can compare it with plain strings.
    Kit().wkeOnTitleChanged(view_, [](wkeWebView, void* p, const wkeString t) {
      static_cast<KitViewTest*>(p)->title_ = U8(Kit().wkeGetStringW(t));
    }, this);
    // Every finish is appended and none is dropped, so a caller detects its own load by comparing
    // the vector's size before and after.
    Kit().wkeOnLoadingFinish(view_, [](wkeWebView, void* p, const wkeString url,
                                       wkeLoadingResult result, const wkeString reason) {
      static_cast<KitViewTest*>(p)->finished_.push_back(
          {Kit().wkeGetString(url), result, Kit().wkeGetString(reason)});
    }, this);
    Kit().wkeOnDocumentReady(view_, [](wkeWebView, void* p) {
      ++static_cast<KitViewTest*>(p)->ready_;
    }, this);
    // Records every requested URL, answered or not; a URL found in pages_ is served from memory as
    // text/html and the hook returns true, and any other URL returns false and goes on to the
    // engine, which is how the first test's missing.txt ends up as a 404. The served bytes live in
    // pages_ for the fixture's lifetime.
    Kit().wkeOnLoadUrlBegin(view_, [](wkeWebView, void* p, const char* url, wkeNetJob job) {
      auto* self = static_cast<KitViewTest*>(p);
      self->requested_.push_back(url);
      auto it = self->pages_.find(url);
      if (it == self->pages_.end()) return false;
      Kit().wkeNetSetMIMEType(job, "text/html");
      Kit().wkeNetSetData(job, it->second.data(), static_cast<int>(it->second.size()));
      return true;
    }, this);
  }

  // The view is destroyed before its window, and then pending main-loop work is drained, with a
  // limit of 2000 passed to RunUntil, so that no event from this test runs in the next one.
  void TearDown() override {
    Kit().wkeDestroyWebView(view_);
    gtk_widget_destroy(window_);
    RunUntil([] { return !g_main_context_pending(nullptr); }, 2000);
  }

  // Serves |html| at tovu://tovu.test/<name>, loads it and waits for the end.
  void LoadPage(const std::string& name, const std::string& html) {
    // The page is registered before the load so that the hook can find it; before is taken ahead
    // of the load, so only a finish that comes after this call counts.
    std::string url = "tovu://tovu.test/" + name;
    pages_[url] = html;
    size_t before = finished_.size();
    Kit().wkeLoadURLW(view_, U16(url).c_str());
    ASSERT_TRUE(RunUntil([&] { return finished_.size() > before; }));
    ASSERT_EQ(finished_.back().result, WKE_LOADING_SUCCEEDED) << finished_.back().reason;
  }

  // Pumps the main loop until the page title matches; the result is RunUntil's, so on a timeout it
  // is false and callers print title_.
  bool WaitTitle(const std::string& wanted) {
    return RunUntil([&] { return title_ == wanted; });
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* host_ = nullptr;
  wkeWebView view_ = nullptr;
  std::string title_;
  std::vector<Finish> finished_;
  int ready_ = 0;
  // Every URL the load hook saw, including those it left unanswered.
  std::vector<std::string> requested_;
  std::map<std::string, std::string> pages_;
};

// The page's fetch of an unregistered URL goes through the hook, is left unanswered and comes back
// with status 404, which the page writes into its title.
TEST_F(KitViewTest, HookedPageLoadsAndUnansweredHookRequestsGet404) {
  LoadPage("index.html",
           "<html><head><title>start</title></head><body>"
           "<script>fetch('tovu://tovu.test/missing.txt').then(function(r){"
           "document.title='status:'+r.status;});</script></body></html>");
  EXPECT_TRUE(WaitTitle("status:404")) << title_;
  EXPECT_EQ(finished_.back().url, "tovu://tovu.test/index.html");
  EXPECT_GE(ready_, 1);
  EXPECT_NE(std::find(requested_.begin(), requested_.end(), "tovu://tovu.test/missing.txt"),
            requested_.end());
}

// The bound function echoes its arguments as an array of two objects.
jsValue Items(jsExecState es, void* param) {
  // Counts the call through the user pointer, then builds the result. For getItems(s, 7) it
  // returns [{name: s, count: 7}, {args: 2, none: undefined}]; setting "none" to undefined still
  // creates the key, so "'none' in v[1]" is true.
  ++*static_cast<int*>(param);
  const NodeApi& k = Kit();
  jsValue list = k.jsEmptyArray(es);
  jsValue first = k.jsEmptyObject(es);
  k.jsSet(es, first, "name", k.jsStringW(es, k.jsToTempStringW(es, k.jsArg(es, 0))));
  k.jsSet(es, first, "count", k.jsInt(k.jsToInt(es, k.jsArg(es, 1))));
  jsValue second = k.jsEmptyObject(es);
  k.jsSet(es, second, "args", k.jsInt(k.jsArgCount(es)));
  k.jsSet(es, second, "none", k.jsUndefined());
  k.jsSetAt(es, list, 0, first);
  k.jsSetAt(es, list, 1, second);
  return list;
}

TEST_F(KitViewTest, BoundFunctionReturnsAPromiseOfAnArrayOfObjects) {
  static int calls = 0;
  // Bound by name, with an argument count of 2, before the page loads; the page gets a promise,
  // and calls is static so the pointer stays valid after the test returns.
  Kit().wkeJsBindFunction("getItems", Items, &calls, 2);
  LoadPage("bind.html",
           "<html><body><script>"
           "getItems('\\u4e2d\"x', 7).then(function(v){"
           "document.title=[Array.isArray(v),v.length,v[0].name,v[0].count,v[1].args,"
           "'none' in v[1]].join('|');});"
           "</script></body></html>");
  EXPECT_TRUE(WaitTitle("true|2|中\"x|7|2|true")) << title_;
  EXPECT_EQ(calls, 1);
}

TEST_F(KitViewTest, BindingMadeAfterTheViewReachesTheLoadedPage) {
  LoadPage("late.html", "<html><body>late</body></html>");
  // Bound after the first page has loaded; the callback returns 41 plus the argument count, so the
  // call with one argument that late2.html makes resolves to 42.
  Kit().jsBindFunction("lateCall", [](jsExecState es) { return Kit().jsInt(41 + Kit().jsArgCount(es)); }, 0);
  // The page calls it through a page function, so no script text is built.
  LoadPage("late2.html",
           "<html><body><script>window.go=function(){lateCall(1).then(function(v){"
           "document.title='late:'+v;});};</script></body></html>");
  // wkeGlobalExec gives the exec state of the page now in the view, and jsCallGlobal calls
  // window.go with no arguments.
  jsExecState es = Kit().wkeGlobalExec(view_);
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, "go"), nullptr, 0);
  EXPECT_TRUE(WaitTitle("late:42")) << title_;
}

TEST_F(KitViewTest, PageFunctionReceivesTextAndIntegerAsData) {
  LoadPage("call.html",
           "<html><body><script>window.show=function(s,n,u){"
           "document.title=typeof s+':'+s+':'+typeof n+':'+n+':'+typeof u;};"
           "</script></body></html>");
  // Quotes, backslashes and a closing script tag would break spliced text.
  const std::u16string text = u"a\"b'c\\d</script>`${x}`中";
  jsExecState es = Kit().wkeGlobalExec(view_);
  ASSERT_EQ(Kit().jsGetWebView(es), view_);
  // The text goes in as a JS string value, not as script source, so the title must show it back
  // unchanged, followed by -42 as a number and the third argument as undefined.
  jsValue args[3] = {Kit().jsStringW(es, text.c_str()), Kit().jsInt(-42), Kit().jsUndefined()};
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, "show"), args, 3);
  EXPECT_TRUE(WaitTitle("string:" + U8(text.c_str()) + ":number:-42:undefined")) << title_;

  // A global that is no function is skipped; later calls still run, in order.
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, "noSuchFunction"), args, 1);
  // Uses the narrow-string constructor; this call must still run after the skipped call to a
  // non-function.
  jsValue next[2] = {Kit().jsString(es, "second"), Kit().jsInt(2)};
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, "show"), next, 2);
  EXPECT_TRUE(WaitTitle("string:second:number:2:undefined")) << title_;
}

TEST_F(KitViewTest, ZoomFactorScalesTheLayoutViewport) {
  // Static because the captureless callback can't capture; it is cleared because a static value
  // survives repeated runs of the test.
  static std::vector<int> widths;
  widths.clear();
  Kit().jsBindFunction("reportWidth", [](jsExecState es) {
    widths.push_back(Kit().jsToInt(es, Kit().jsArg(es, 0)));
    return Kit().jsUndefined();
  }, 1);
  LoadPage("zoom.html",
           "<html><body><script>window.measure=function(){reportWidth(window.innerWidth);};"
           "</script></body></html>");
  jsExecState es = Kit().wkeGlobalExec(view_);
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, "measure"), nullptr, 0);
  ASSERT_TRUE(RunUntil([] { return widths.size() == 1; }));
  // At zoom 2 the layout viewport halves, for example from 400 to 200; a negative factor is
  // refused and the previous value is kept.
  Kit().wkeSetZoomFactor(view_, 2.0f);
  EXPECT_FLOAT_EQ(Kit().wkeGetZoomFactor(view_), 2.0f);
  Kit().wkeSetZoomFactor(view_, -1.0f);  // refused
  EXPECT_FLOAT_EQ(Kit().wkeGetZoomFactor(view_), 2.0f);
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, "measure"), nullptr, 0);
  ASSERT_TRUE(RunUntil([] { return widths.size() == 2; }));
  // A width of at least 100 shows that the first measurement came from a real laid-out window; the
  // tolerance of 2 allows for rounding of odd widths.
  ASSERT_GT(widths[0], 100);
  EXPECT_NEAR(widths[1] * 2, widths[0], 2) << widths[0] << " -> " << widths[1];
}

TEST_F(KitViewTest, FailedLoadIsReportedWithReason) {
  // A loopback port with no listener, so the load must end as FAILED with this exact URL and a
  // reason that isn't empty.
  std::string url = "http://127.0.0.1:" + std::to_string(tovu::testing::UnusedLoopbackPort()) + "/unreachable.html";
  size_t before = finished_.size();
  Kit().wkeLoadURLW(view_, U16(url).c_str());
  ASSERT_TRUE(RunUntil([&] { return finished_.size() > before; }));
  EXPECT_EQ(finished_.back().result, WKE_LOADING_FAILED);
  EXPECT_EQ(finished_.back().url, url);
  EXPECT_FALSE(finished_.back().reason.empty());
}

TEST_F(KitViewTest, AlertReachesTheOwnerWithoutAModalDialog) {
  static std::string alerted;
  // The owner gets the message text; because alert returns, the page's next statement runs and
  // sets the title to "after".
  Kit().wkeOnAlertBox(view_, [](wkeWebView, void*, const wkeString msg) {
    alerted = Kit().wkeGetString(msg);
  }, nullptr);
  LoadPage("alert.html",
           "<html><body><script>alert('hello');document.title='after';</script></body></html>");
  EXPECT_TRUE(WaitTitle("after"));
  EXPECT_EQ(alerted, "hello");
}

TEST_F(KitViewTest, WindowCloseIsOnlyAQuestionToTheOwner) {
  static int asked = 0;
  // Reset because the static survives repeated runs; the callback returns false, so the close is
  // refused.
  asked = 0;
  Kit().wkeOnWindowClosing(view_, [](wkeWebView, void*) {
    ++asked;
    return false;
  }, nullptr);
  LoadPage("close.html",
           "<html><body><script>window.closeMe=function(){window.close();"
           "setTimeout(function(){document.title='still here';},50);};</script></body></html>");
  jsExecState es = Kit().wkeGlobalExec(view_);
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, "closeMe"), nullptr, 0);
  EXPECT_TRUE(WaitTitle("still here"));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(gtk_widget_get_realized(host_));
  EXPECT_NE(gtk_container_get_children(GTK_CONTAINER(host_)), nullptr);
}

TEST_F(KitViewTest, RefusedNavigationKeepsThePage) {
  static std::vector<std::string> asked;
  asked.clear();
  // Returns false for any URL that contains "blocked", so clicking the link is refused and the URL
  // is recorded.
  Kit().wkeOnNavigation(view_, [](wkeWebView, void*, wkeNavigationType, const wkeString url) {
    asked.push_back(Kit().wkeGetString(url));
    return asked.back().find("blocked") == std::string::npos;
  }, nullptr);
  static std::string changed;
  Kit().wkeOnURLChanged(view_, [](wkeWebView v, void*, wkeWebFrameHandle frame, const wkeString url) {
    // Only main-frame URL changes are kept, so a subframe can't overwrite the value.
    if (Kit().wkeIsMainFrame(v, frame)) changed = Kit().wkeGetString(url);
  }, nullptr);
  LoadPage("nav.html", "<html><body><a id=a href='tovu://tovu.test/blocked.html'>x</a><script>"
                       "window.follow=function(){document.getElementById('a').click();"
                       "setTimeout(function(){document.title='stayed:'+location.href;},200);};"
                       "</script></body></html>");
  // Set by LoadPage's own load of nav.html, before the refused click.
  EXPECT_EQ(changed, "tovu://tovu.test/nav.html");
  jsExecState es = Kit().wkeGlobalExec(view_);
  Kit().jsCallGlobal(es, Kit().jsGetGlobal(es, "follow"), nullptr, 0);
  // The 200 timer writes location.href, which must still be the first page.
  EXPECT_TRUE(WaitTitle("stayed:tovu://tovu.test/nav.html")) << title_;
  EXPECT_EQ(asked.back(), "tovu://tovu.test/blocked.html");
}

TEST_F(KitViewTest, BridgeAnswersOnlyPagesOfItsOrigins) {
  static int calls = 0;
  calls = 0;
  // calls accumulates across every load below, so the order of the cases matters: 0 after the
  // foreign page, then 1, then still 1 for the empty list and 2 with no limit.
  Kit().wkeJsBindFunction("getItems", Items, &calls, 2);
  const std::string call =
      "<html><body><script>getItems('x', 1).then(function(v){"
      "document.title=location.protocol+typeof v;});</script></body></html>";
  // Serves the same calling page over http on a loopback port, so it comes from an origin outside
  // the list.
  tovu::testing::LoopbackPage foreign(call);
  ASSERT_NE(foreign.port(), 0);
  // The list holds one origin and ends with a newline; a page outside it still gets a promise, but
  // one that resolves to undefined, without Items running.
  Kit().wkeSetBridgeOrigins(view_, "tovu://tovu.test/\n");

  struct Case {
    const char* name;
    std::string url;  // empty: the hooked page
    std::string title;
    int calls;
  } cases[] = {
      {"a loopback web page is refused", foreign.Url(), "http:undefined", 0},
      {"the allowed origin is answered", "", "tovu:object", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that WaitTitle can only be satisfied by a title from this case's page.
    title_.clear();
    if (c.url.empty()) {
      LoadPage("allowed.html", call);
    } else {
      const size_t before = finished_.size();
      Kit().wkeLoadURLW(view_, U16(c.url).c_str());
      ASSERT_TRUE(RunUntil([&] { return finished_.size() > before; }));
    }
    EXPECT_TRUE(WaitTitle(c.title)) << title_;
    EXPECT_EQ(calls, c.calls);
  }

  // An empty list lets no page call; null lifts the limit again.
  Kit().wkeSetBridgeOrigins(view_, "");
  title_.clear();
  LoadPage("none.html", call);
  EXPECT_TRUE(WaitTitle("tovu:undefined")) << title_;
  Kit().wkeSetBridgeOrigins(view_, nullptr);
  title_.clear();
  LoadPage("open.html", call);
  EXPECT_TRUE(WaitTitle("tovu:object")) << title_;
  EXPECT_EQ(calls, 2);
}

// What a page keeps (local storage, the disk cache) lands in the suite's own
// folders, which the uninstaller removes, never in folders named after the
// program directly in the user's cache and data folders.
TEST_F(KitViewTest, PageDataStaysInTheSuitesFolders) {
  // A title of "no storage" would mean localStorage threw, so the wait below fails with that
  // title.
  LoadPage("store.html",
           "<html><body><script>try{localStorage.setItem('k','v');"
           "document.title='stored:'+localStorage.getItem('k');}"
           "catch(e){document.title='no storage';}</script></body></html>");
  EXPECT_TRUE(WaitTitle("stored:v")) << title_;
  // The expected folders are a fixed subpath under the user cache and data folders, ending with
  // the basename of the running executable read from /proc/self/exe.
  const std::string cache = g_get_user_cache_dir(), data = g_get_user_data_dir();
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* program = g_path_get_basename(exe);
  const std::string own_data = data + "/TovuSoft/webkit/" + program;
  const std::string own_cache = cache + "/TovuSoft/webkit/" + program;
  // The engine writes from its own processes, a moment after the page.
  EXPECT_TRUE(RunUntil([&] { return g_file_test(own_data.c_str(), G_FILE_TEST_IS_DIR); }))
      << own_data;
  EXPECT_TRUE(RunUntil([&] { return g_file_test(own_cache.c_str(), G_FILE_TEST_IS_DIR); }))
      << own_cache;
  // A folder named after the program directly under either base must not exist.
  for (const std::string& base : {cache, data}) {
    const std::string by_program = base + "/" + program;
    EXPECT_FALSE(g_file_test(by_program.c_str(), G_FILE_TEST_EXISTS)) << by_program;
  }
  g_free(program);
  g_free(exe);
}

// A program whose last view is gone keeps no engine process: the shared
// context goes with the last view, and the next view makes a new one that
// still answers the local hook and finds what the pages stored.
TEST_F(KitViewTest, TheLastViewTakesTheEngineProcessesAlong) {
  using tovu::testing::CountChildProcesses;
  using tovu::testing::kEngineNetworkProcess;
  using tovu::testing::kEngineWebProcess;
  LoadPage("keep.html",
           "<html><body><script>localStorage.setItem('kept','yes');"
           "document.title='stored';</script></body></html>");
  ASSERT_TRUE(WaitTitle("stored")) << title_;
  // Both engine child processes must be running while the view is alive, or the drop to zero below
  // would prove nothing.
  ASSERT_GT(CountChildProcesses(kEngineWebProcess), 0);
  ASSERT_GT(CountChildProcesses(kEngineNetworkProcess), 0);

  // view_ is cleared so the fixture no longer holds the destroyed view.
  Kit().wkeDestroyWebView(view_);
  view_ = nullptr;
  EXPECT_TRUE(RunUntil([] {
    return CountChildProcesses(kEngineWebProcess) == 0 &&
           CountChildProcesses(kEngineNetworkProcess) == 0;
  })) << CountChildProcesses(kEngineWebProcess) << " web, "
      << CountChildProcesses(kEngineNetworkProcess) << " network";

  // A new view with fresh callbacks; its page must read the value stored through the view that is
  // now gone, and exactly one network process must be running afterwards.
  MakeView();
  LoadPage("again.html",
           "<html><body><script>document.title='again:'+localStorage.getItem('kept');"
           "</script></body></html>");
  EXPECT_TRUE(WaitTitle("again:yes")) << title_;
  EXPECT_EQ(CountChildProcesses(kEngineNetworkProcess), 1);
}

// Functions are bound while the program builds its window, before any page
// is asked for: that must not start a web process ahead of the page's own
// load (the start waited for it), and the page still gets the function.
TEST_F(KitViewTest, BindingBeforeTheFirstLoadStartsNoWebProcess) {
  using tovu::testing::CountChildProcesses;
  using tovu::testing::kEngineWebProcess;
  // The fixture's view is destroyed and the test waits until no web process is left, so the count
  // after binding starts from zero.
  Kit().wkeDestroyWebView(view_);
  view_ = nullptr;
  ASSERT_TRUE(RunUntil([] { return CountChildProcesses(kEngineWebProcess) == 0; }));
  MakeView();
  // Binding, with the page not yet requested, must leave the web-process count at 0 right away;
  // the later load still sees earlyCall, which resolves to 7.
  Kit().jsBindFunction("earlyCall", [](jsExecState) { return Kit().jsInt(7); }, 0);
  EXPECT_EQ(CountChildProcesses(kEngineWebProcess), 0);

  LoadPage("early.html",
           "<html><body><script>earlyCall().then(function(v){document.title='early:'+v;});"
           "</script></body></html>");
  EXPECT_TRUE(WaitTitle("early:7")) << title_;
}

// Valid percent escapes are decoded, including UTF-8 bytes and dot segments; a malformed escape
// such as %zz or a trailing %4 is kept literally, and so is %00.
TEST(KitUtilTest, DecodeURLEscape) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "webfront/home.html", "webfront/home.html"},
      {"space and utf8", "a%20b/%E4%B8%AD.html", "a b/中.html"},
      {"dot segments stay visible", "%2e%2e/%2E%2E/etc", "../../etc"},
      {"bad escape kept", "100%zz%4", "100%zz%4"},
      {"nul not decoded", "a%00b", "a%00b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(Kit().wkeUtilDecodeURLEscape(c.in), c.out) << c.name;
  // A null input reads as an empty string.
  EXPECT_STREQ(Kit().wkeUtilDecodeURLEscape(nullptr), "");
}

// Runs outside the fixture, so it initializes GTK and the engine itself.
TEST(KitValueTest, StaleAndForeignHandlesReadAsUndefined) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const NodeApi& k = Kit();
  k.wkeInitializeEx(nullptr);
  jsValue n = k.jsInt(5);
  // A handle from jsInt reads back even with a null exec state.
  EXPECT_EQ(k.jsToInt(nullptr, n), 5);
  // n + 1 is a handle that was never issued, so it reads as undefined and converts to 0; handle 0
  // reads as undefined and gives an empty string.
  EXPECT_EQ(k.jsToInt(nullptr, n + 1), 0);           // never issued
  EXPECT_STREQ(k.jsToTempString(nullptr, 0), "");    // undefined
  // After the main loop turns, the pool is drained and old handles go stale.
  RunUntil([] { return !g_main_context_pending(nullptr); }, 2000);
  // One more iteration after the drain; after it, n reads as 0 while a handle made after the turn
  // still reads as 9.
  g_main_context_iteration(nullptr, FALSE);
  jsValue fresh = k.jsInt(9);
  EXPECT_EQ(k.jsToInt(nullptr, n), 0);
  EXPECT_EQ(k.jsToInt(nullptr, fresh), 9);
}

}  // namespace
}  // namespace tovu::browserkit

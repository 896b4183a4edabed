/*
 * Tests the web view control against a real kit: calls between page and window in both directions,
 * the local hook that serves only the installation folder, zoom, the error page, refused
 * navigation under allowed prefixes, and the demo program's screenshot. One scratch installation
 * folder is shared by every test. The page reports back through the bound `report` function into
 * `g_reports`, and `WebWnd` records load results and refused addresses. The tests then pump the
 * message loop with `RunUntil` until the expected entry shows up.
 */
#include "uikit/wke_webkit_ui.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/hermetic.h"
#include "tests/support/loopback_page.h"
#include "tests/support/ports.h"
#include "uikit/msg_wnd.h"
#include "uikit/testing/test_util.h"
#include "uikit/uikit.h"

namespace tovu::uikit {
namespace {

using testing::RunUntil;

// An installation folder with the kit, pages and the error page; set up
// once, before the first control binds the kit.
const std::string& KitFolder() {
  // The lambda runs once because the result is a function-local static, so every test shares this
  // folder. The error-page test renames a file inside it and must put it back.
  static const std::string folder = [] {
    std::string f = tovu::testing::MakeScratchDir("install");
    // Places the library named by `NODE_DLL_PATH` inside the folder as node.dll, through a link
    // rather than a copy.
    symlink(NODE_DLL_PATH, (f + "/node.dll").c_str());
    mkdir((f + "/webfront").c_str(), 0755);
    mkdir((f + "/resources").c_str(), 0755);
    mkdir((f + "/resources/error").c_str(), 0755);
    tovu::testing::WriteFile(f + "/resources/error/error.html",
                             "<html><head><title>error page</title></head></html>");
    tovu::testing::WriteFile(f + "/webfront/data.txt", "inside");
    // Written outside the installation folder, in the sandbox root. The probe's encoded
    // parent-escape fetches aim at this file and must get 404.
    tovu::testing::WriteFile(tovu::testing::SandboxRoot() + "/secret.txt", "outside");
    // On load the page calls `tjItems` and reports the result. It also defines `echo`,
    // `closeThenReport` and `probe` for the window to call later through `CallJsFunction`.
    tovu::testing::WriteFile(
        f + "/webfront/bridge.html",
        "<html><head><title>bridge</title></head><body><script>"
        "tjItems('a', 2).then(function(v){report('items:'+JSON.stringify(v));});"
        "window.echo=function(s,n){report('echo:'+typeof s+':'+s+':'+typeof n+':'+n);};"
        "window.closeThenReport=function(){window.close();report('after close');};"
        "window.probe=function(){Promise.all(["
        "fetch('tovu://tovu.test/webfront/data.txt').then(function(r){return r.text();}),"
        "fetch('tovu://tovu.test/..%2fsecret.txt').then(function(r){return r.status;}),"
        "fetch('tovu://tovu.test/webfront/..%2F..%2Fsecret.txt').then(function(r){return r.status;})"
        "]).then(function(a){report('probe:'+a.join(','));});};"
        "</script></body></html>");
    return f;
  }();
  return folder;
}

// Every string the page passed to `report`, in arrival order. `SetUp` clears it, and `Reported`
// searches it.
std::vector<std::string> g_reports;

// Bound as `report` with one argument. The first argument is converted to a string and appended to
// `g_reports`, and the page gets undefined back.
jsValue Report(jsExecState es, void*) {
  const browserkit::NodeApi* k = WkeKit();
  g_reports.push_back(k->jsToTempString(es, k->jsArg(es, 0)));
  return k->jsUndefined();
}

// An array of objects built from the arguments, as the hub's bridge does.
jsValue TjItems(jsExecState es, void*) {
  const browserkit::NodeApi* k = WkeKit();
  std::string name = k->jsToTempString(es, k->jsArg(es, 0));
  int count = k->jsToInt(es, k->jsArg(es, 1));
  // For `tjItems('a', 2)` this builds `[{id:0,name:"a0"},{id:1,name:"a1"}]`. A count of zero or
  // less leaves the array empty.
  jsValue list = k->jsEmptyArray(es);
  for (int i = 0; i < count; ++i) {
    jsValue item = k->jsEmptyObject(es);
    k->jsSet(es, item, "id", k->jsInt(i));
    k->jsSet(es, item, "name", k->jsString(es, (name + std::to_string(i)).c_str()));
    k->jsSetAt(es, list, i, item);
  }
  return list;
}

// One load-finish event: the address as UTF-8 and whether it succeeded or failed.
struct Loaded {
  std::string url;
  wkeLoadingResult result;
};

// The test window. Its skin must hold a control named "web", which `SetUp` asserts on. It collects
// the control's callbacks into `loads` and `refused`.
class WebWnd : public WindowImplBase, public IWkeCallback {
 public:
  CWkeWebkitUI* web = nullptr;
  std::vector<Loaded> loads;
  std::vector<std::string> refused;

 protected:
  std::string GetWindowClassName() const override { return "UikitWebWnd"; }
  std::string GetSkinFile() override { return "test_web.xml"; }
  // The callback is attached while the window initialises, so the events of the first navigation
  // are already recorded.
  void InitWindow() override {
    web = FindControl<CWkeWebkitUI>("web");
    if (web) web->SetWkeCallback(this);
  }
  void OnWkeLoadingFinish(CWkeWebkitUI*, const std::u16string& url, wkeLoadingResult result,
                          const std::u16string&) override {
    // Failures are kept as well as successes, so tests can look for `WKE_LOADING_FAILED` and count
    // error-page attempts.
    loads.push_back({Utf16ToUtf8(url), result});
  }
  void OnWkeRefusedNavigation(CWkeWebkitUI*, const std::u16string& url) override {
    refused.push_back(Utf16ToUtf8(url));
  }
};

class WebControlTest : public ::testing::Test {
 protected:
  // Runs once per suite. The install folder is set before the kit is initialised, and both
  // bindings are registered before any test creates its window.
  static void SetUpTestSuite() {
    ASSERT_TRUE(InitUiKit());
    SetInstallFolder(KitFolder());
    ASSERT_TRUE(InitializeWkeKit());
    CWkeWebkitUI::BindFunction("report", Report, nullptr, 1);
    CWkeWebkitUI::BindFunction("tjItems", TjItems, nullptr, 2);
  }
  void SetUp() override {
    g_reports.clear();
    ASSERT_TRUE(w_.Create(0, "web", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    ASSERT_NE(w_.web, nullptr);
    ASSERT_NE(w_.web->GetWebView(), nullptr);
  }
  // True once any recorded report equals `text` exactly. False if `RunUntil` stops before that
  // happens.
  bool Reported(const std::string& text) {
    return RunUntil([&] {
      for (const std::string& r : g_reports)
        if (r == text) return true;
      return false;
    });
  }
  // Matches on a substring of the address and counts only successful loads. For example,
  // "bridge.html" matches the full hook URL of the bridge page.
  bool LoadedOk(const std::string& url_part) {
    return RunUntil([&] {
      for (const Loaded& l : w_.loads)
        if (l.result == WKE_LOADING_SUCCEEDED && l.url.find(url_part) != std::string::npos)
          return true;
      return false;
    });
  }
  WebWnd w_;
};

TEST_F(WebControlTest, PageAndWindowTalkBothWays) {
  w_.web->Navigate(u"tovu://tovu.test/webfront/bridge.html");
  ASSERT_TRUE(LoadedOk("bridge.html"));
  // Navigating does not change the home page. `GetLastUrl` follows the last successful address.
  EXPECT_EQ(w_.web->GetHomePage(), u"about:blank");
  EXPECT_EQ(w_.web->GetLastUrl(), u"tovu://tovu.test/webfront/bridge.html");
  // A bound function called by the page returns an array of objects.
  EXPECT_TRUE(Reported("items:[{\"id\":0,\"name\":\"a0\"},{\"id\":1,\"name\":\"a1\"}]"))
      << (g_reports.empty() ? "" : g_reports.back());
  // A page function called from C++ gets a text and an integer.
  w_.web->CallJsFunction("echo", {std::u16string(u"it's \"中\"\\"), 2147483647});
  EXPECT_TRUE(Reported("echo:string:it's \"中\"\\:number:2147483647"))
      << (g_reports.empty() ? "" : g_reports.back());
  // window.close() from the page is refused: the page keeps running.
  w_.web->CallJsFunction("closeThenReport", {});
  EXPECT_TRUE(Reported("after close"));
  w_.web->CallJsFunction("echo", {std::u16string(u"still"), 1});
  EXPECT_TRUE(Reported("echo:string:still:number:1"));
  EXPECT_TRUE(w_.IsCreated());
}

TEST_F(WebControlTest, LocalHookServesTheFolderOnly) {
  w_.web->Navigate(u"tovu://tovu.test/webfront/bridge.html");
  ASSERT_TRUE(LoadedOk("bridge.html"));
  w_.web->CallJsFunction("probe", {});
  // Expects the inside file's text, then 404 for both encoded `..` forms that would reach
  // secret.txt.
  EXPECT_TRUE(Reported("probe:inside,404,404")) << (g_reports.empty() ? "" : g_reports.back());
}

TEST_F(WebControlTest, ZoomFactorApplies) {
  w_.web->SetZoom(1.5f);
  EXPECT_FLOAT_EQ(w_.web->GetZoom(), 1.5f);
}

TEST_F(WebControlTest, FailedLoadShowsTheErrorPageAndKeepsTheLastGoodUrl) {
  w_.web->Navigate(u"tovu://tovu.test/webfront/bridge.html");
  ASSERT_TRUE(LoadedOk("bridge.html"));
  // A loopback port with nothing listening, so this load fails.
  std::string bad =
      "http://127.0.0.1:" + std::to_string(tovu::testing::UnusedLoopbackPort()) + "/x.html";
  w_.web->Navigate(Utf8ToUtf16(bad));
  ASSERT_TRUE(LoadedOk("error.html"));
  bool failed_seen = false;
  for (const Loaded& l : w_.loads)
    if (l.url == bad && l.result == WKE_LOADING_FAILED) failed_seen = true;
  EXPECT_TRUE(failed_seen);
  EXPECT_EQ(w_.web->GetLastUrl(), u"tovu://tovu.test/webfront/bridge.html");
  // The error page is expected to point at the installation's resources/error/error.html.
  EXPECT_NE(w_.web->GetErrorPage().find(u"//resources//error//error.html"), std::u16string::npos);

  // Without an error page, its own failure does not start a loop.
  std::string error_file = KitFolder() + "/resources/error/error.html";
  // With the error file renamed away, the error page itself fails to load. The expected single
  // attempt shows that this failure does not trigger another error page.
  ASSERT_EQ(rename(error_file.c_str(), (error_file + ".away").c_str()), 0);
  w_.loads.clear();
  w_.web->Navigate(Utf8ToUtf16(bad));
  bool error_failed = RunUntil([&] {
    for (const Loaded& l : w_.loads)
      if (l.url.find("error.html") != std::string::npos) return true;
    return false;
  });
  w_.web->Navigate(u"tovu://tovu.test/webfront/bridge.html");
  bool back = LoadedOk("bridge.html");
  // The file is restored before the asserts, because a failing `ASSERT` returns early and would
  // leave the shared folder without its error page.
  rename((error_file + ".away").c_str(), error_file.c_str());
  ASSERT_TRUE(error_failed);
  ASSERT_TRUE(back);
  int error_attempts = 0;
  for (const Loaded& l : w_.loads)
    if (l.url.find("error.html") != std::string::npos) ++error_attempts;
  EXPECT_EQ(error_attempts, 1);
}

TEST_F(WebControlTest, LimitedControlShowsOnlyItsOwnPagesAndOffersTheRest) {
  tovu::testing::LoopbackPage foreign("<html><head><title>foreign</title></head></html>");
  ASSERT_NE(foreign.port(), 0);
  const std::string remote = foreign.Url();
  // Only addresses under the local hook prefix are shown. Anything else should reach
  // `OnWkeRefusedNavigation`.
  w_.web->SetAllowedPrefixes({kLocalHookPrefix});
  w_.web->Navigate(u"tovu://tovu.test/webfront/bridge.html");
  ASSERT_TRUE(LoadedOk("bridge.html"));
  EXPECT_TRUE(Reported("items:[{\"id\":0,\"name\":\"a0\"},{\"id\":1,\"name\":\"a1\"}]"))
      << "the own page keeps its bridge";

  // Four routes off the allowed prefix: a link, a new window, an iframe and the owner's own
  // `Navigate`. Each must be refused with exactly the remote address.
  struct Case {
    const char* name;
    std::u16string script;  // empty: the owner navigates
  } cases[] = {
      {"the page follows a link", u"location.href = '" + Utf8ToUtf16(remote) + u"'"},
      {"the page opens a window", u"window.open('" + Utf8ToUtf16(remote) + u"')"},
      {"the page loads a frame", u"document.body.appendChild(document.createElement('iframe')).src = '" +
                                     Utf8ToUtf16(remote) + u"'"},
      {"the owner navigates", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w_.refused.clear();
    if (c.script.empty())
      w_.web->Navigate(Utf8ToUtf16(remote));
    else
      w_.web->CallJsFunction("eval", {c.script});
    // Waits for the refusal callback. `refused` is cleared per case, so each case sees only its
    // own refusal.
    ASSERT_TRUE(RunUntil([&] { return !w_.refused.empty(); }));
    EXPECT_EQ(w_.refused.front(), remote);
  }
  // The loopback page counts requests. Zero shows the refusals happened before anything was
  // fetched.
  EXPECT_EQ(foreign.requests(), 0) << "nothing was fetched from the web page";
  g_reports.clear();
  w_.web->CallJsFunction("echo", {std::u16string(u"still"), 1});
  EXPECT_TRUE(Reported("echo:string:still:number:1")) << "the own page stays";
  EXPECT_EQ(w_.web->GetLastUrl(), u"tovu://tovu.test/webfront/bridge.html");

  // An allowed address that fails shows the error page through the hook.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(tovu::testing::UnusedLoopbackPort()) + "/";
  // The closed loopback origin is now allowed too, so its failure is not refused. Instead the
  // error page loads from the hook address.
  w_.web->SetAllowedPrefixes({kLocalHookPrefix, closed});
  w_.web->Navigate(Utf8ToUtf16(closed + "x.html"));
  EXPECT_TRUE(LoadedOk("tovu://tovu.test/resources/error/error.html"));

  // Limited to a web host alone (the sign-in view): the installation's own
  // error page still stands in for a failed page.
  w_.web->SetAllowedPrefixes({closed});
  w_.refused.clear();
  w_.loads.clear();
  w_.web->Navigate(Utf8ToUtf16(closed + "y.html"));
  EXPECT_TRUE(LoadedOk("file://") && LoadedOk("error.html"));
  EXPECT_TRUE(w_.refused.empty());
}

// `ResolveLocalHook` maps a hook URL to the real path of a regular file below the folder, and
// returns an empty string for every other case in the table.
TEST(LocalHookTest, ResolvesOnlyFilesBelowTheFolder) {
  std::string root = tovu::testing::MakeScratchDir("hook");
  std::string folder = root + "/install";
  mkdir(folder.c_str(), 0755);
  mkdir((folder + "/web").c_str(), 0755);
  tovu::testing::WriteFile(folder + "/web/a b.html", "x");
  tovu::testing::WriteFile(root + "/secret.txt", "s");
  // A link inside the folder that points outside it. Resolving it must give an empty string even
  // though the target exists.
  symlink((root + "/secret.txt").c_str(), (folder + "/web/link.txt").c_str());
  std::string file = folder + "/web/a b.html";
  struct Case {
    const char* name;
    std::string url;
    bool served;
  } cases[] = {
      {"plain", "tovu://tovu.test/web/a%20b.html", true},
      {"query and fragment ignored", "tovu://tovu.test/web/a%20b.html?x=1#top", true},
      {"dot segment inside", "tovu://tovu.test/web/../web/a%20b.html", true},
      {"parent escape", "tovu://tovu.test/../secret.txt", false},
      {"encoded parent escape", "tovu://tovu.test/web/..%2F..%2Fsecret.txt", false},
      {"absolute path stays below", "tovu://tovu.test/%2Fetc%2Fpasswd", false},
      {"symlink out", "tovu://tovu.test/web/link.txt", false},
      {"folder", "tovu://tovu.test/web", false},
      {"root", "tovu://tovu.test/", false},
      {"nul", "tovu://tovu.test/web/a%00b", false},
      {"missing", "tovu://tovu.test/web/none.html", false},
      {"other host", "tovu://other.test/web/a%20b.html", false},
      {"other scheme", "file:///etc/passwd", false},
  };
  char real[PATH_MAX];
  // The expected result is the `realpath` of the file, so a served URL must resolve to the
  // canonical path.
  ASSERT_NE(realpath(file.c_str(), real), nullptr);
  for (const Case& c : cases) {
    std::string got = CWkeWebkitUI::ResolveLocalHook(folder, c.url);
    if (c.served)
      EXPECT_EQ(got, real) << c.name;
    else
      EXPECT_EQ(got, "") << c.name;
  }
  // Pins the prefix at 17 characters. `sizeof` also counts the terminating NUL, hence the minus
  // one.
  EXPECT_EQ(sizeof kLocalHookPrefix - 1, 17u);
}

// The demo program: a window from a skin whose web view shows a local page.
TEST(DemoTest, ShowsTheLocalPage) {
  // Starts the demo with a screenshot path and the exit-after-load flag, and captures its standard
  // output. It checks the exit status, the two output markers and the saved image.
  std::string shot = tovu::testing::MakeScratchDir("demo") + "/shot.png";
  std::string arg = "--screenshot=" + shot;
  gchar* argv[] = {const_cast<gchar*>(UIKIT_DEMO_PATH), const_cast<gchar*>(arg.c_str()),
                   const_cast<gchar*>("--exit-after-load"), nullptr};
  gchar* out = nullptr;
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                           nullptr, &status, nullptr));
  std::string output = out ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  EXPECT_NE(output.find("load-finished-at-us"), std::string::npos) << output;
  EXPECT_NE(output.find("screenshot saved"), std::string::npos) << output;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
  ASSERT_NE(pixbuf, nullptr);
  std::set<guint32> colours;
  int n = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guchar* p = pixels + y * stride + x * n;
      // Packs the first three channels into one 24-bit value and ignores any alpha. For example,
      // bytes 0x12, 0x34, 0x56 give 0x123456.
      colours.insert(guint32(p[0]) << 16 | guint32(p[1]) << 8 | p[2]);
    }
  g_object_unref(pixbuf);
  // More than 50 distinct colours shows the page was actually drawn, not left as a plain fill.
  EXPECT_GT(colours.size(), 50u);
}

}  // namespace
}  // namespace tovu::uikit

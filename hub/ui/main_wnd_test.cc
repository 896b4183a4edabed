// The main window in this process with the real page and node.dll: the page
// is driven through its own functions and buttons (the kit's page calls,
// with a probe bridge function the test binds to read the page's state).
// Recording stand-ins replace Tallyx.dll, Plexinfo.dll and Scrivo.dll; the
// demo tool stands in for the tool programs.
#include "hub/ui/main_wnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <glib.h>
#include <unistd.h>
#include <gtk/gtk.h>

#include "common/deploy_settings.h"
#include "common/ini_profile.h"
#include "common/launch_code.h"
#include "common/text.h"
#include "hub/core/settings_file.h"
#include "hub/core/catalogue.h"
#include "hub/ui/exit_mini_wnd.h"
#include "hub/core/hub_messages.h"
#include "hub/core/recent_lists.h"
#include "hub/testing/x_screenshot.h"
#include "hub/testing/page_probe.h"
#include "platform/cpuinfo.h"
#include "platform/file_version.h"
#include "platform/msgwin/msgwin.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "plugin_support/account_records.h"
#include "tests/support/engine_children.h"
#include "tests/support/hermetic.h"
#include "tests/support/loopback_page.h"
#include "tests/support/main_loop.h"
#include "uikit/msg_wnd.h"
#include "uikit/tray.h"
#include "uikit/uikit.h"
#include "uikit/testing/clicks.h"

namespace tovu::hub {
namespace {

using tovu::testing::CountChildProcesses;
using tovu::testing::kEngineNetworkProcess;
using tovu::testing::kEngineWebProcess;
using tovu::testing::ReadFile;
using tovu::testing::SplitLines;
using tovu::testing::CopyExecutable;

namespace fs = std::filesystem;


using tovu::testing::RunUntil;

class MainWndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The kit is process-wide: loaded once, with the probe bound before any
    // page exists.
    ASSERT_TRUE(testing::StartPageKit(TOVU_NODE_DLL));
  }

  void SetUp() override {
    g_setenv("TOVU_DEMO_TOOL_EXIT_AFTER_MS", "50", TRUE);
    folder_ = tovu::testing::MakeScratchDir("install");
    fs::copy(TOVU_WEBFRONT_DIR, Path("webfront"), fs::copy_options::recursive);
    fs::create_directories(Path("resources/error"));
    fs::copy_file(std::string(TOVU_WEBFRONT_DIR) + "/error/error.html",
                  Path("resources/error/error.html"));
    fs::copy_file(TOVU_RECORDING_TALLYX, Path("Tallyx.dll"));
    fs::copy_file(TOVU_RECORDING_PLEXINFO, Path("Plexinfo.dll"));
    fs::copy_file(TOVU_RECORDING_SCRIVO, Path("Scrivo.dll"));
    uikit::SetInstallFolder(folder_);
    context_.install_folder = folder_;
    context_.start_size = {false, 1000, 760};
    context_.quit = [this] { quit_ = true; };
  }

  void TearDown() override {
    delete CMainWnd::Instance();
    testing::ClearPageProbe();
    if (service_window_) platform::DestroyWindow(service_window_);
  }

  // The account service's window, as the hub looks for it before it asks
  // the service anything.
  void StandInAccountService() {
    service_window_ = platform::CreateMessageWindow(
        account::kServiceClass, "stand-in",
        [](platform::Hwnd, platform::UINT, platform::WPARAM, platform::LPARAM) {
          return platform::LRESULT{0};
        });
    ASSERT_NE(service_window_, 0u);
  }

  std::string Path(const std::string& name) const { return platform::JoinPath(folder_, name); }

  void InstallCategory(const std::string& category) {
    for (const std::u16string& stored : ProgramsOfCategory(Utf8ToUtf16(category)))
      CopyExecutable(TOVU_DEMO_TOOL, Path(platform::StoredPathToNative(Utf16ToUtf8(stored))));
    ASSERT_TRUE(WriteInstallRecord(folder_, Utf8ToUtf16(category)));
  }

  // Creates and shows the window; waits until the page has started.
  CMainWnd* Open() {
    if (account_service_at_start_ && !service_window_) StandInAccountService();
    auto* window = new CMainWnd(&context_);
    EXPECT_TRUE(window->Create(0, kMainWindowTitle, uikit::WS_POPUP | uikit::WS_CLIPCHILDREN, 0, -1,
                               -1, 1000, 760));
    window->ShowWindow(platform::kSwShow);
    // The tray icon waits for the page's first paint (a tray host embeds it
    // through the main loop the loading page needs).
    EXPECT_FALSE(window->tray().IsCreated());
    EXPECT_TRUE(RunUntil([&] { return window->page_shown(); }));
    EXPECT_TRUE(RunUntil([&] { return window->tray().IsCreated(); }));
    EXPECT_EQ(AskUntil("document.body.dataset.ready || ''", "1"), "1");
    return window;
  }

  // The value of a script expression in the page, read through the probe.
  std::string Ask(const std::string& expression) { return testing::AskPage(expression); }
  std::string AskUntil(const std::string& expression, const std::string& expected) {
    return testing::AskPageUntil(expression, expected);
  }
  void Do(const std::string& statement) { testing::DoInPage(statement); }

  // The window as it is painted, once the page has settled.
  std::optional<testing::Screenshot> Capture() {
    std::optional<testing::Screenshot> shot;
    // Painted: a blank or half-drawn window has only a few colours.
    RunUntil([&] {
      shot = testing::GrabWindowByTitle(kMainWindowTitle);
      return shot && testing::CountColours(*shot) > 200;
    });
    RunUntil([] { return false; }, 800);  // fonts and pictures settle
    return testing::GrabWindowByTitle(kMainWindowTitle);
  }
  static std::string ShotDir() {
    const char* dir = std::getenv("TOVU_SCREENSHOT_DIR");
    return dir ? dir : tovu::testing::SandboxRoot();
  }

  std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Path(file)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string folder_;
  HubContext context_;
  bool quit_ = false;
  bool account_service_at_start_ = true;
  platform::Hwnd service_window_ = 0;
};

constexpr char kActiveView[] = "document.querySelector('.nav-item.active').dataset.view";

TEST_F(MainWndTest, PageShowsCategoriesStartsToolsAndKeepsLists) {
  InstallCategory("pdf_tools");
  context_.request.request_code = CodeOfKey(u"video_tools");  // -s=video_tools
  CMainWnd* window = Open();

  // Nine categories in the page's order; the start request selected one.
  EXPECT_EQ(Ask("[...document.querySelectorAll('#nav-categories .nav-item')].map(e => "
                "e.dataset.view).join()"),
            "pdf_tools,video_tools,cad_tools,audio_tools,wx_tools,pic_tools,record_tools,"
            "file_tools,system_tools");
  EXPECT_EQ(AskUntil(kActiveView, "video_tools"), "video_tools");
  EXPECT_EQ(Ask("document.querySelectorAll('#view-pdf_tools .tile').length"), "19");
  // Asked again, the bridge lists "system_tools" first and leaves the view.
  Do("document.querySelector('.nav-item[data-view=home]').click()");
  EXPECT_EQ(Ask("initshowmoudle().then(r => r.map(o => o.moudle_id).join())"),
            "system_tools,file_tools,record_tools,pic_tools,wx_tools,audio_tools,cad_tools,"
            "video_tools,pdf_tools");
  EXPECT_EQ(Ask("clientversion().then(() => " + std::string(kActiveView) + ")"), "home");
  // The program's own version, read beside the page's start, is there for
  // the page's first question.
  const auto own_version = platform::ReadFileVersion(platform::ExecutablePath());
  ASSERT_TRUE(own_version);
  EXPECT_EQ(Ask("clientversion().then(r => r.version)"), own_version->ToString());
  EXPECT_FALSE(window->state().request_pending);

  // A click on an installed tool starts it and records it as recent.
  Do("document.querySelector('#view-pdf_tools .tile[data-id=pdf2word] .tile-open').click()");
  ASSERT_TRUE(RunUntil([&] { return !Lines("pdf_tools/demo-tool.log").empty(); }));
  EXPECT_EQ(Lines("pdf_tools/demo-tool.log"),
            std::vector<std::string>{"Paginex.exe\t100201100\t\t-f=100201100"});
  // The sign-in check after the page loaded reports too, at its own time.
  EXPECT_THAT(Lines("tjfunc-calls.log"), ::testing::Contains("ads\ttovu\t100201100\t1"));
  ASSERT_TRUE(RunUntil([&] { return !window->state().recent.ids().empty(); }));
  EXPECT_EQ(window->state().recent.ids(), std::vector<std::u16string>{u"pdf2word"});
  EXPECT_EQ(Ask("[...document.querySelectorAll('#recent .tile')].map(e => e.dataset.id).join()"),
            "pdf2word");

  // Download progress of a package shows on its module's tile until the
  // end notice.
  const std::string bar =
      "document.querySelector('#view-video_tools .tile[data-id=video_cut] .tile-progress')";
  struct Step {
    const char16_t* notice;
    std::string expression, expected;
  } steps[] = {
      {u"video_cut|1", bar + ".querySelector('.label').textContent", "准备下载…"},
      {u"video_cut|47.5", bar + ".querySelector('.label').textContent", "下载中 47.5%"},
      {u"video_cut|47.5", bar + ".getAttribute('aria-valuenow')", "47.5"},
      {u"video_cut|101.0", bar + ".hidden", "true"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(Utf16ToUtf8(step.notice));
    window->CallPage("chmdprogess", {std::u16string(step.notice)});
    EXPECT_EQ(AskUntil(step.expression, step.expected), step.expected);
  }

  // Stars: add pdf2word, audio_convert and ocr_text, take pdf2word back.
  for (const char* id : {"pdf2word", "audio_convert", "ocr_text", "pdf2word"})
    Do(std::string("document.querySelector('#category-views .tile[data-id=") + id +
       "] .tile-star').click()");
  ASSERT_TRUE(RunUntil([&] { return window->state().favourites.codes() == std::set<int>{145, 155}; }));
  EXPECT_EQ(Ask("[...document.querySelectorAll('#favourites .tile')].map(e => e.dataset.id).join()"),
            "audio_convert,ocr_text");

  // The window's width reached the page in 96-DPI units.
  EXPECT_EQ(Ask("document.body.classList.contains('compact')"), "true");

  // Closing from the tray menu saves both lists and quits.
  ASSERT_TRUE(window->tray().menu()->Activate("menu_exit"));
  ASSERT_TRUE(RunUntil([&] { return quit_; }));
  EXPECT_EQ(CMainWnd::Instance(), nullptr);
  EXPECT_EQ(GetProfileKeyNames(kFavoriteSection, Path(kFavoriteFile)),
            std::vector<std::u16string>{u"145|155"});
  EXPECT_EQ(GetProfileKeyNames(kRecentSection, Path(kRecentFile)),
            std::vector<std::u16string>{u"pdf2word"});

  // The next window starts with them.
  quit_ = false;
  CMainWnd* again = Open();
  EXPECT_EQ(again->state().favourites.codes(), (std::set<int>{145, 155}));
  EXPECT_EQ(AskUntil("[...document.querySelectorAll('#recent .tile')].map(e => e.dataset.id).join()",
                     "pdf2word"),
            "pdf2word");
}

// Nothing competes with the first page: the deferred services start once it
// is shown and painted, the start event comes with them, and a signed-out
// user's sign-in is asked of the account service once its window exists.
TEST_F(MainWndTest, ServicesStartAfterThePageAndTheSignInFollowsThem) {
  account_service_at_start_ = false;
  int starts = 0;
  bool page_was_shown = false, start_event_before = true;
  context_.start_after_page = [&] {
    ++starts;
    page_was_shown = CMainWnd::Instance() && CMainWnd::Instance()->page_shown();
    const auto tally = Lines("tjfunc-calls.log");
    start_event_before = std::any_of(tally.begin(), tally.end(),
                                     [](const std::string& l) { return l.rfind("app\t", 0) == 0; });
  };
  Open();
  ASSERT_TRUE(RunUntil([&] { return starts > 0; }));
  EXPECT_TRUE(page_was_shown);
  EXPECT_FALSE(start_event_before);
  auto has = [&](const std::string& file, const std::string& prefix) {
    const auto lines = Lines(file);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(RunUntil([&] { return has("tjfunc-calls.log", "app\t"); }));

  // No service window yet: nothing is asked of a service that cannot answer.
  RunUntil([] { return false; }, 1000);
  EXPECT_FALSE(has("plexinfo-calls.log", "QueryLogin "));
  EXPECT_FALSE(has("plexinfo-calls.log", "QueryShowPluginInfo"));
  StandInAccountService();
  EXPECT_TRUE(RunUntil([&] { return has("plexinfo-calls.log", "QueryLogin "); }));
  EXPECT_TRUE(has("plexinfo-calls.log", "QueryShowPluginInfo"));
  EXPECT_EQ(starts, 1);
}

TEST_F(MainWndTest, SecondInstanceSelectsTheCategoryInThePage) {
  platform::NamedMutex lock;  // this process is the running hub
  ASSERT_EQ(lock.TryAcquire(kInstanceMutexName), platform::NamedMutex::Result::kAcquired);
  CopyExecutable(TOVU_VELMORA, Path("Velmora.exe"));
  Open();
  struct Case {
    const char* parameters;
    const char* view;
    const char* selected;  // the tile marked in the view
  } cases[] = {
      {"-s=audio_tools", "audio_tools", ""},
      {"-s=scr_long", "pic_tools", "scr_long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    auto later = platform::StartProgram(Path("Velmora.exe"), c.parameters);
    ASSERT_TRUE(later);
    // Its messages arrive while this loop turns.
    ASSERT_TRUE(RunUntil([&] { return later->Wait(0).has_value(); }));
    EXPECT_EQ(AskUntil(kActiveView, c.view), c.view);
    const std::string selected =
        "Array.from(document.querySelectorAll('.view:not([hidden]) .tile.selected'))"
        ".map(t => t.dataset.id).join(',')";
    EXPECT_EQ(AskUntil(selected, c.selected), c.selected);
  }
}

TEST_F(MainWndTest, AnAccountLibraryWithoutSignOutOnlySwitchesSignOutOff) {
  fs::copy_file(TOVU_PARTIAL_PLEXINFO, Path("Plexinfo.dll"), fs::copy_options::overwrite_existing);
  CMainWnd* window = Open();
  window->SendMsg(WM_LOGINOUT, 0, 0);
  EXPECT_EQ(CMainWnd::Instance(), window);
  EXPECT_EQ(Ask("document.body.dataset.ready"), "1");
  // The rest of the library still serves: the window registered itself.
  auto calls = Lines("plexinfo-calls.log");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetMainHwnd " + std::to_string(window->GetHWND())),
            calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "QueryLoginOut"), calls.end());
}

TEST_F(MainWndTest, EdgesOfTheFramelessWindowStartAResize) {
  CMainWnd* window = Open();
  int width = 0, height = 0;
  window->GetSize(&width, &height);
  ASSERT_GT(width, 100);
  struct Case {
    const char* name;
    int x, y;
    int edge;
  } cases[] = {
      {"top-left corner", 1, 1, GDK_WINDOW_EDGE_NORTH_WEST},
      {"top edge", width / 2, 3, GDK_WINDOW_EDGE_NORTH},
      {"just below the top zone", width / 2, 4, -1},
      {"left edge", 3, height / 2, GDK_WINDOW_EDGE_WEST},
      {"right edge, 6 wide", width - 6, height / 2, GDK_WINDOW_EDGE_EAST},
      {"just inside the right zone", width - 7, height / 2, -1},
      {"bottom edge, 6 high", width / 2, height - 6, GDK_WINDOW_EDGE_SOUTH},
      {"bottom-right corner", width - 1, height - 1, GDK_WINDOW_EDGE_SOUTH_EAST},
      {"the page", width / 2, height / 2, -1},
      {"outside", width + 5, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window->SizeBoxEdgeAt(c.x, c.y), c.edge);
  }
  // Every size a desktop asks for.
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(window->GetNativeWindow()));
  std::vector<int> sizes;
  for (GList* it = icons; it; it = it->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(it->data)));
  g_list_free(icons);
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST_F(MainWndTest, UpdateViewIsCountedAndThePageShowsItsVersion) {
  Open();
  EXPECT_EQ(AskUntil("document.getElementById('page-version').textContent", "1.0.0.1"),
            ReadFile(Path("webfront/style/js/ver.js")));
  const std::string opened = "ads\ttovu\t100200501\t1";
  auto counted = [&] {
    auto calls = Lines("tjfunc-calls.log");
    return std::count(calls.begin(), calls.end(), opened);
  };
  EXPECT_EQ(counted(), 0) << "loading the list for the badge is no opening";
  Do("document.getElementById('btn-update').click()");
  EXPECT_TRUE(RunUntil([&] { return counted() == 1; }));
  EXPECT_EQ(Ask("document.getElementById('view-update').hidden"), "false");
}

#ifdef TOVU_BRISVANE
// The real chain: the window's Plexinfo.dll asks the account service, which
// holds the session of "main.ini"; its summary puts the user in the page.
TEST_F(MainWndTest, TheAccountServiceSessionShowsInThePage) {
  fs::remove(Path("Plexinfo.dll"));
  CopyExecutable(TOVU_PLEXINFO, Path("Plexinfo.dll"));
  CopyExecutable(TOVU_NETSLING, Path("Netsling.dll"));
  CopyExecutable(TOVU_BRISVANE, Path("Brisvane.exe"));
  // No web service: the account information is simply not fetched.
  ASSERT_TRUE(tovu::testing::WriteFile(Path("deploy.ini"), "[hosts]\naccount=https://127.0.0.1:9\n"));
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"jwt", u"token-of-77", Path("main.ini")));
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"userid", u"77", Path("main.ini")));
  auto service = platform::StartProgram(Path("Brisvane.exe"),
                                        MakeLaunchCode(kDefaultLaunchKey, LaunchCodeNow()));
  ASSERT_TRUE(service);
  ASSERT_TRUE(tovu::testing::WaitFor(
      [] { return platform::FindMsgWindow("tovuvip", platform::ProcessorIdentifier()) != 0; }));

  CMainWnd* window = Open();
  EXPECT_EQ(AskUntil("document.getElementById('user-name').textContent", "用户 77"), "用户 77");
  EXPECT_TRUE(RunUntil([&] { return window->state().signed_in; }));
  platform::TerminateProcessesIn(folder_, "Brisvane.exe", 200);
}
#endif

TEST_F(MainWndTest, CaptureSignInAndScale) {
  InstallCategory("pic_tools");
  ASSERT_TRUE(tovu::testing::WriteFile(Path("signed-in"), "u42\n"));
  CMainWnd* window = Open();

  // The account service's summary reaches the page once it asked for it.
  EXPECT_EQ(AskUntil("document.getElementById('user-name').textContent", "用户 u42"), "用户 u42");
  EXPECT_TRUE(RunUntil([&] { return window->state().login_finished; }));
  EXPECT_TRUE(window->state().signed_in);

  // A capture mode goes to Scrivo; its picture goes to the picture tool.
  Do("document.querySelector('#view-pic_tools .tile[data-id=scr_rect] .tile-open').click()");
  ASSERT_TRUE(RunUntil([&] {
    auto calls = Lines("scrivo-calls.log");
    return std::find(calls.begin(), calls.end(), "StartScrivo 179 0") != calls.end();
  }));
  window->SendMsg(WM_CAPTUREDONE, 179, 1);
  ASSERT_TRUE(RunUntil([&] { return !Lines("pic_tools/demo-tool.log").empty(); }));
  const std::string picture = Path("capture 1.png");
  EXPECT_EQ(Lines("pic_tools/demo-tool.log"),
            std::vector<std::string>{"Lumicraft.exe\t100204179\t" + picture +
                                     "\t-f=100204179 -l=" + picture});

  // 144 dots per inch: zoom 1.5.
  window->SendMsg(uikit::WM_DPICHANGED, (144 << 16) | 144, 0);
  EXPECT_FLOAT_EQ(window->web()->GetZoom(), 1.5f);
  EXPECT_EQ(window->dpi().current(), 144);
}

// The desktop's handler for web addresses, as the sandbox's settings name
// it: a script that appends each address it is given to |record|.
void InstallRecordingBrowser(const std::string& record) {
  const char* data = g_getenv("XDG_DATA_HOME");
  const char* config = g_getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data && config);
  const std::string script = std::string(data) + "/recording-browser.sh";
  ASSERT_TRUE(tovu::testing::WriteFile(script, "#!/bin/sh\necho \"$1\" >> \"" + record + "\"\n"));
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(std::string(data) + "/applications");
  ASSERT_TRUE(tovu::testing::WriteFile(
      std::string(data) + "/applications/tovu-recording-browser.desktop",
      "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + script +
          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"));
  fs::create_directories(config);
  ASSERT_TRUE(tovu::testing::WriteFile(
      std::string(config) + "/mimeapps.list",
      "[Default Applications]\nx-scheme-handler/http=tovu-recording-browser.desktop\n"
      "x-scheme-handler/https=tovu-recording-browser.desktop\n"));
}

// A cover drawn in |colour| with |label|, as the gallery stores them.
std::string CoverSvg(const std::string& colour, const std::string& label) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='320' height='180'><rect width='320' "
         "height='180' fill='" + colour + "'/><text x='24' y='100' font-size='28' fill='#fff'>" +
         label + "</text></svg>";
}

// A template list that fails at start does not leave "模板加载中" for
// good: the page says it failed and offers a retry, which asks again, as
// opening the view does.
TEST_F(MainWndTest, AFailedTemplateListShowsTheFailureAndARetry) {
  tovu::testing::LoopbackPage host("not a template list");
  ASSERT_NE(host.port(), 0);
  ASSERT_TRUE(tovu::testing::WriteFile(
      Path("deploy.ini"), "[hosts]\nweb=http://127.0.0.1:" + std::to_string(host.port()) + "\n"));
  Open();
  Do("document.querySelector('.nav-item[data-view=templates]').click()");
  EXPECT_EQ(AskUntil("document.getElementById('templates-empty').textContent",
                     "模板加载失败，请检查网络后重试"),
            "模板加载失败，请检查网络后重试");
  EXPECT_EQ(Ask("document.getElementById('templates-retry').hidden"), "false");
  const int asked = host.requests();
  Do("document.getElementById('templates-retry').click()");
  ASSERT_TRUE(RunUntil([&] { return host.requests() > asked; })) << "the retry asks the host again";
  EXPECT_EQ(AskUntil("document.getElementById('templates-retry').hidden", "false"), "false")
      << "and fails again visibly";
}

TEST_F(MainWndTest, TemplateGalleryShowsStoredPicturesAndADetail) {
  const std::string opened = Path("opened-in-browser");
  InstallRecordingBrowser(opened);
  ASSERT_TRUE(tovu::testing::WriteFile(Path("signed-in"), "u42\n"));
  const struct {
    int id;
    const char* colour;
    const char* name;
  } covers[] = {{3, "#2f6fde", "工作总结"}, {7, "#d9534f", "述职报告"},
                {12, "#3c9a5f", "毕业答辩"}, {15, "#8e5bd1", "商业计划"}};
  std::string list = "[";
  for (const auto& c : covers) {
    const std::string id = std::to_string(c.id);
    fs::create_directories(Path("webfront/muban/" + id + "/detail"));
    ASSERT_TRUE(tovu::testing::WriteFile(Path("webfront/muban/" + id + "/cover.svg"),
                                         CoverSvg(c.colour, c.name)));
    list += std::string(list.size() > 1 ? "," : "") + R"({"cover":"muban/)" + id +
            R"(/cover.svg","id":")" + id + R"(","name":")" + c.name + R"(","num":"2)" + id +
            R"("})";
  }
  list += "]";
  ASSERT_TRUE(tovu::testing::WriteFile(Path("webfront/muban/3/detail/detail1.svg"),
                                       CoverSvg("#1d4fa8", "第 1 页")));
  CMainWnd* window = Open();
  window->CallPage("pptmodulelist", {Utf8ToUtf16(list)});
  Do("document.querySelector('.nav-item[data-view=templates]').click()");
  EXPECT_EQ(Ask("[...document.querySelectorAll('#templates .template-card')].map(e => "
                "e.dataset.id).join()"),
            "3,7,12,15");
  // Pictures come from the folder the hub stored them in.
  EXPECT_EQ(AskUntil("[...document.querySelectorAll('#templates img')].every(i => i.complete && "
                     "i.naturalWidth > 0)",
                     "true"),
            "true");
  EXPECT_EQ(Ask("document.getElementById('templates-empty').hidden"), "true");
  const std::optional<testing::Screenshot> grid = Capture();
  ASSERT_TRUE(grid);
  EXPECT_TRUE(testing::WritePng(*grid, ShotDir() + "/template-gallery.png"));

  // A card asks the hub; a signed-in user's request goes to the cloud part.
  Do("document.querySelector('#templates .template-card[data-id=\"7\"]').click()");
  ASSERT_TRUE(RunUntil([&] {
    auto calls = Lines("plexinfo-calls.log");
    return std::find(calls.begin(), calls.end(), "QueryIsLogin") != calls.end();
  }));

  const std::string detail =
      R"({"code":"ab12","cover":"muban/3/cover.svg","downloadurl":"https://dl.test/3.pptx",)"
      R"("id":"3","images":["muban/3/detail/detail1.svg","http://unreachable.test/2.png"],)"
      R"("name":"工作总结<b>","num":"23","recommends":[{"cover":"muban/7/cover.svg","id":"7",)"
      R"("name":"述职报告","num":"27"}]})";
  window->CallPage("pptmoduleinfo", {Utf8ToUtf16(detail)});
  EXPECT_EQ(AskUntil("document.getElementById('template-detail').hidden", "false"), "false");
  EXPECT_EQ(Ask("document.getElementById('templates').hidden"), "true");
  EXPECT_EQ(Ask("document.querySelector('#template-detail h3').textContent"), "工作总结<b>");
  EXPECT_EQ(Ask("document.querySelectorAll('#template-detail .template-pictures img').length"),
            "2");
  EXPECT_EQ(Ask("[...document.querySelectorAll('#template-detail .template-related "
                ".template-card')].map(e => e.dataset.id).join()"),
            "7");
  const std::optional<testing::Screenshot> shown = Capture();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(testing::WritePng(*shown, ShotDir() + "/template-detail.png"));
  Do("document.querySelector('#template-detail .template-download').click()");
  ASSERT_TRUE(RunUntil([&] { return !ReadFile(opened).empty(); }));
  EXPECT_EQ(ReadFile(opened), "https://dl.test/3.pptx\n");
  // The download as the hub reports it: progress, then the result.
  const std::string state = "document.querySelector('#template-detail .template-download-state').textContent";
  EXPECT_EQ(Ask(state), "正在下载…") << "the click shows at once that it started";
  struct Step {
    const char* json;
    const char* shown;
    const char* button_disabled;
  } steps[] = {
      {R"({"url":"https://dl.test/3.pptx","state":"progress","received":512,"total":1024})",
       "正在下载… 50%", "true"},
      {R"({"url":"https://dl.test/3.pptx","state":"failed","error":"服务器答复 404"})",
       "下载失败：服务器答复 404", "false"},
      {R"({"url":"https://dl.test/3.pptx","state":"done","file":"/home/u/Downloads/工作总结.zip"})",
       "已下载到 /home/u/Downloads/工作总结.zip", "false"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.json);
    window->CallPage("templatedownload", {Utf8ToUtf16(step.json)});
    EXPECT_EQ(AskUntil(state, step.shown), step.shown);
    EXPECT_EQ(Ask("document.querySelector('#template-detail .template-download').disabled"),
              step.button_disabled);
  }

  // Only web addresses get a download button.
  window->CallPage("pptmoduleinfo",
                   {Utf8ToUtf16(R"({"id":"3","name":"x","downloadurl":"file:///etc/passwd"})")});
  EXPECT_EQ(AskUntil("document.querySelector('#template-detail h3').textContent", "x"), "x");
  EXPECT_EQ(Ask("document.querySelectorAll('#template-detail .template-download').length"), "0");

  Do("document.querySelector('#template-detail .template-back').click()");
  EXPECT_EQ(Ask("document.getElementById('templates').hidden"), "false");
  EXPECT_EQ(Ask("document.getElementById('template-detail').hidden"), "true");
}

TEST_F(MainWndTest, ShowsOnlyItsOwnPagesAndSendsTheRestToTheBrowser) {
  const std::string opened = Path("opened-in-browser");
  InstallRecordingBrowser(opened);
  tovu::testing::LoopbackPage foreign(
      "<html><body><script>chclick('gotoqq', '').then(function(){document.title='called';});"
      "</script></body></html>");
  ASSERT_NE(foreign.port(), 0);
  Open();
  EXPECT_EQ(Ask("location.href"), "tovu://tovu.test/webfront/home.html");

  Do("location.href = '" + foreign.Url() + "'");
  ASSERT_TRUE(RunUntil([&] { return !ReadFile(opened).empty(); }));
  EXPECT_EQ(ReadFile(opened), foreign.Url() + "\n");
  EXPECT_EQ(foreign.requests(), 0) << "the hub's view never fetched it";
  EXPECT_EQ(Ask("location.href"), "tovu://tovu.test/webfront/home.html");
  EXPECT_EQ(Ask("document.body.dataset.ready"), "1");
  // Other schemes are refused without being opened: only the web address
  // that follows reaches the browser.
  Do("location.href = 'file:///etc/hostname'");
  Do("location.href = '" + foreign.Url("second.html") + "'");
  ASSERT_TRUE(RunUntil([&] { return SplitLines(ReadFile(opened)).size() >= 2; }));
  EXPECT_EQ(ReadFile(opened), foreign.Url() + "\n" + foreign.Url("second.html") + "\n");
  EXPECT_EQ(Ask("location.href"), "tovu://tovu.test/webfront/home.html");
}

TEST_F(MainWndTest, SurvivesEveryMessageWithRandomParametersFromAnotherProcess) {
  CMainWnd* window = Open();
  // Left out: the messages that close the window or ask the user by design
  // (close, system commands such as "close", the close request's prompt).
  const std::string skip = "0x10,0x112,0x591";
  auto peer = platform::StartProgram(
      TOVU_MESSAGE_FLOOD_PEER, std::to_string(window->GetHWND()) + " 0 0x1FFFF 20261213 " + skip +
                                   " --send=0x479,0x595,0x2E0,0x5");
  ASSERT_TRUE(peer);
  std::optional<int> code;
  ASSERT_TRUE(RunUntil([&] { return (code = peer->Wait(0)).has_value(); }, 600000));
  EXPECT_EQ(*code, 0) << "the window answered after the flood";
  EXPECT_EQ(CMainWnd::Instance(), window);
  EXPECT_EQ(Ask("document.body.dataset.ready"), "1") << "the page still answers";
  EXPECT_EQ(window->dpi().current(), 96) << "a forged DPI change is not taken";
}

TEST_F(MainWndTest, FinishedSelfUpdateReloadsThePageOrAsksToRestart) {
  // The hub a restart starts: a script that records its arguments.
  ASSERT_TRUE(tovu::testing::WriteFile(Path("Velmora.exe"),
                                       "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/restarts\"\n"));
  fs::permissions(Path("Velmora.exe"), fs::perms::owner_all);
  ASSERT_EQ(tovu::testing::RunSilently(TOVU_REG_EXE,
                                       "add HKCU\\Software\\TOVUINFO /v InstallPath /t REG_SZ /d " +
                                           platform::QuoteArgument(folder_ + "/") + " /f"),
            0);
  CMainWnd* window = Open();

  // Only the page changed: it loads again (state set in the old page is gone).
  Do("window.beforeReload = 'old page'");
  ASSERT_EQ(Ask("window.beforeReload"), "old page");
  window->OnSelfUpdateFinished(SelfUpdateAction::kReloadPage);
  EXPECT_EQ(AskUntil("String(window.beforeReload) + document.body.dataset.ready", "undefined1"),
            "undefined1");
  EXPECT_TRUE(window->page_shown());

  // The hub changed: the question; "no" keeps the window, "yes" starts
  // "-t=restart" and closes it.
  for (const char* button : {"cancel_btn", "confirm_btn"}) {
    SCOPED_TRACE(button);
    std::string asked;
    uikit::CMsgWnd::SetShowHook([&](uikit::CMsgWnd* box) {
      asked = box->GetMessageText();
      tovu::uikit::testing::ClickControl(*box, button);
    });
    window->OnSelfUpdateFinished(SelfUpdateAction::kAskRestart);
    uikit::CMsgWnd::SetShowHook(nullptr);
    EXPECT_EQ(asked, kRestartQuestion);
    if (std::string(button) == "cancel_btn") {
      EXPECT_EQ(CMainWnd::Instance(), window);
      EXPECT_FALSE(quit_);
    }
  }
  ASSERT_TRUE(RunUntil([&] { return quit_ && !ReadFile(Path("restarts")).empty(); }));
  EXPECT_EQ(CMainWnd::Instance(), nullptr);
  EXPECT_EQ(ReadFile(Path("restarts")), "-t=restart\n");
}


// What the exit-or-minimise prompt showed when it opened.
struct PromptSeen {
  int times = 0;
  bool mini = false, exit = false, no_remind = false;
  bool owner_disabled = false;
  std::string caption;
};

TEST_F(MainWndTest, CloseAsksOnceThenActsAsRemembered) {
  // A desktop that shows tray icons (the test's display has no tray host).
  uikit::SetTrayHostProbe([] { return true; });
  CMainWnd* window = Open();
  const std::string exit_ini = Path("exit.ini");
  ASSERT_FALSE(fs::exists(exit_ini));
  PromptSeen seen;
  // Answers each prompt with |clicks|, in order.
  auto answer_with = [&](std::vector<std::string> clicks) {
    CExitMiniWnd::SetShowHook([&, clicks](CExitMiniWnd* prompt) {
      ++seen.times;
      seen.mini = prompt->FindControl<uikit::COptionUI>("btn_mini")->IsSelected();
      seen.exit = prompt->FindControl<uikit::COptionUI>("btn_exit")->IsSelected();
      seen.no_remind = prompt->FindControl<uikit::CCheckBoxUI>("btn_no_remind")->GetCheck();
      seen.caption = prompt->FindControl("CaptionTitle")->GetText();
      seen.owner_disabled = !gtk_widget_get_sensitive(GTK_WIDGET(window->GetNativeWindow()));
      for (const std::string& name : clicks) EXPECT_TRUE(tovu::uikit::testing::ClickControl(*prompt, name)) << name;
    });
  };
  // The prompt's modal run is over once the window takes input again.
  auto prompt_gone = [&] {
    return RunUntil([&] { return gtk_widget_get_sensitive(GTK_WIDGET(window->GetNativeWindow())); });
  };
  auto close_request = [&](int prompts_before) {
    window->PostMsg(WM_CLOSEREQUEST, 0, 0);
    // Either a prompt was answered or the window acted at once.
    return RunUntil([&] { return seen.times > prompts_before || quit_ || !window->IsVisible(); });
  };

  // First close, no exit.ini: the prompt offers the tray; cancelling
  // leaves the window, yet the size is saved already.
  answer_with({"btn_cancel"});
  ASSERT_TRUE(close_request(0));
  ASSERT_TRUE(prompt_gone());
  EXPECT_EQ(seen.times, 1);
  EXPECT_TRUE(seen.mini);
  EXPECT_FALSE(seen.exit);
  EXPECT_FALSE(seen.no_remind);
  EXPECT_TRUE(seen.owner_disabled);
  EXPECT_EQ(seen.caption, "退出确认");
  EXPECT_TRUE(window->IsVisible());
  int width = 0, height = 0;
  window->GetSize(&width, &height);
  EXPECT_EQ(GetProfileInt(u"StartSize", u"width", -1, exit_ini), width);
  EXPECT_EQ(GetProfileInt(u"StartSize", u"height", -1, exit_ini), height);
  EXPECT_EQ(GetProfileString(u"StartSize", u"max", u"", exit_ini), u"0");
  EXPECT_TRUE(GetProfileKeyNames(u"MainPanel", exit_ini).empty());

  // Confirming the preselected tray option hides the window and remembers.
  answer_with({"btn_confirm"});
  ASSERT_TRUE(close_request(1));
  ASSERT_TRUE(RunUntil([&] { return !window->IsVisible(); }));
  EXPECT_EQ(seen.times, 2);
  EXPECT_FALSE(quit_);
  EXPECT_EQ(CMainWnd::Instance(), window);
  const std::string text = ReadFile(exit_ini);
  EXPECT_THAT(text, ::testing::HasSubstr("RemindExitMiniWnd=1"));
  EXPECT_THAT(text, ::testing::HasSubstr("ExitMainWndOrMini=0"));
  EXPECT_NE(text.substr(0, 2), "\xFF\xFE") << "stays plain text";

  // The tray menu's "exit settings" changes the settings and closes nothing.
  window->ShowWindow(platform::kSwShow);
  answer_with({"btn_exit", "btn_no_remind", "btn_confirm"});
  // A right click on the tray icon opens the menu window.
  window->SendMsg(WM_TRAYCALLBACK, 103, uikit::WM_RBUTTONUP);
  ASSERT_TRUE(window->tray().menu()->IsWindowOpen());
  ASSERT_TRUE(tovu::uikit::testing::ClickWindowItem(*window->tray().menu(), "menu_exit_setting"));
  ASSERT_TRUE(RunUntil([&] {
    return GetProfileInt(u"MainPanel", u"ExitMainWndOrMini", 0, exit_ini) == 1;
  }));
  EXPECT_EQ(seen.times, 3);
  EXPECT_TRUE(seen.mini) << "opened with the remembered choice";
  EXPECT_EQ(GetProfileInt(u"MainPanel", u"RemindExitMiniWnd", 1, exit_ini), 0);
  ASSERT_TRUE(prompt_gone());
  EXPECT_TRUE(window->IsVisible());
  EXPECT_EQ(CMainWnd::Instance(), window);
  EXPECT_FALSE(quit_);

  // Now "RemindExitMiniWnd"=0 and "ExitMainWndOrMini"=1: a close quits at
  // once, without a prompt.
  answer_with({"btn_cancel"});
  ASSERT_TRUE(close_request(3));
  ASSERT_TRUE(RunUntil([&] { return quit_; }));
  EXPECT_EQ(seen.times, 3);
  EXPECT_EQ(CMainWnd::Instance(), nullptr);
  CExitMiniWnd::SetShowHook(nullptr);
  uikit::SetTrayHostProbe(nullptr);
}

// Hidden in the tray, the window lets its page go after exit.ini's grace
// period, and the engine's web and network processes end with it; shown
// again, it builds the page anew on the same category and scroll offset.
TEST_F(MainWndTest, AHiddenWindowReleasesItsPageAndShowsItAgainWhereItWas) {
  uikit::SetTrayHostProbe([] { return true; });
  ASSERT_TRUE(tovu::testing::WriteFile(
      Path("exit.ini"),
      "[MainPanel]\nExitMainWndOrMini=0\nRemindExitMiniWnd=0\n[exit]\nrelease_after=1\n"));
  CMainWnd* window = Open();
  // Zoomed, as on a 192-DPI desktop, the category is taller than the window.
  window->web()->SetZoom(2.0f);
  Do("document.querySelector('.nav-item[data-view=pic_tools]').click()");
  Do("document.getElementById('content').scrollTop = 90");
  const std::string scroll = Ask("String(document.getElementById('content').scrollTop)");
  ASSERT_NE(scroll, "0") << "the view does not scroll";
  ASSERT_TRUE(RunUntil([&] {
    return window->state().page_view == u"pic_tools" &&
           std::to_string(window->state().page_scroll) == scroll;
  }));
  ASSERT_GT(CountChildProcesses(kEngineWebProcess), 0);
  ASSERT_GT(CountChildProcesses(kEngineNetworkProcess), 0);

  window->SendMsg(WM_CLOSEREQUEST, 0, 0);
  EXPECT_FALSE(window->IsVisible());
  ASSERT_TRUE(RunUntil([&] { return window->page_released(); }, 10000));
  EXPECT_FALSE(window->web()->HasView());
  EXPECT_TRUE(RunUntil([] {
    return CountChildProcesses(kEngineWebProcess) == 0 &&
           CountChildProcesses(kEngineNetworkProcess) == 0;
  }, 20000)) << CountChildProcesses(kEngineWebProcess) << " web, "
             << CountChildProcesses(kEngineNetworkProcess) << " network";

  // What a later instance sends to show the window.
  window->SendMsg(platform::kWmTovuShowWindow, platform::kSwShow, 0);
  EXPECT_TRUE(window->IsVisible());
  ASSERT_TRUE(RunUntil([&] { return window->page_shown(); }));
  // The page's bridge calls answer asynchronously: it may still be building.
  ASSERT_EQ(AskUntil("document.body.dataset.ready || ''", "1"), "1");
  EXPECT_EQ(AskUntil(kActiveView, "pic_tools"), "pic_tools");
  EXPECT_EQ(AskUntil("String(document.getElementById('content').scrollTop)", scroll), scroll);
  EXPECT_FLOAT_EQ(window->web()->GetZoom(), 2.0f);
  EXPECT_FALSE(window->page_released());
}

// Where no tray shows icons, "minimise" must leave a way back: the prompt
// offers the task bar and says why, and the window is minimised, not hidden.
TEST_F(MainWndTest, CloseWithoutATrayOffersTheTaskBarAndNeverHides) {
  uikit::SetTrayHostProbe([] { return false; });
  CMainWnd* window = Open();
  std::string option;
  bool note_shown = false;
  CExitMiniWnd::SetShowHook([&](CExitMiniWnd* prompt) {
    option = prompt->FindControl("btn_mini")->GetText();
    note_shown = prompt->FindControl("tray_note")->IsVisible();
    tovu::uikit::testing::ClickControl(*prompt, "btn_confirm");
  });
  window->PostMsg(WM_CLOSEREQUEST, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return !option.empty(); }));
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_sensitive(GTK_WIDGET(window->GetNativeWindow())); }));
  EXPECT_EQ(option, "最小化到任务栏");
  EXPECT_TRUE(note_shown);
  RunUntil([] { return false; }, 300);
  EXPECT_TRUE(window->IsVisible()) << "hidden with no tray icon to bring it back";
  EXPECT_EQ(CMainWnd::Instance(), window);
  EXPECT_EQ(GetProfileInt(u"MainPanel", u"ExitMainWndOrMini", 1, Path("exit.ini")), 0);

  // Remembered without the prompt: still the task bar.
  ASSERT_TRUE(WriteProfileString(u"MainPanel", u"RemindExitMiniWnd", u"0", Path("exit.ini")));
  window->PostMsg(WM_CLOSEREQUEST, 0, 0);
  RunUntil([] { return false; }, 300);
  EXPECT_TRUE(window->IsVisible());
  CExitMiniWnd::SetShowHook(nullptr);
  uikit::SetTrayHostProbe(nullptr);
}

TEST_F(MainWndTest, ExitPromptReadsOtherWritersAndScalesAndTheExitQuestionOnlyAsks) {
  // Values another writer left: taken as they are (not 0 means on).
  ASSERT_TRUE(tovu::testing::WriteFile(
      Path("exit.ini"), "[MainPanel]\r\nExitMainWndOrMini=2\r\nRemindExitMiniWnd=1\r\n"));
  CMainWnd* window = Open();
  bool exit_selected = false;
  int width_96 = 0, width_192 = 0;
  CExitMiniWnd::SetShowHook([&](CExitMiniWnd* prompt) {
    exit_selected = prompt->FindControl<uikit::COptionUI>("btn_exit")->IsSelected();
    RunUntil([&] { return prompt->GetSize(&width_96, nullptr), width_96 > 0; });
    // A move to a monitor of twice the scale resizes the prompt.
    prompt->SendMsg(uikit::WM_DPICHANGED, 192 << 16 | 192, 0);
    RunUntil([&] { return prompt->GetSize(&width_192, nullptr), width_192 >= 2 * width_96; });
    const std::string dir = ShotDir();
    std::optional<testing::Screenshot> shot;
    prompt->SendMsg(uikit::WM_DPICHANGED, 96 << 16 | 96, 0);
    RunUntil([&] {
      shot = testing::GrabWindowByTitle("ExitWnd");
      return shot && shot->width < width_192 && testing::CountColours(*shot) > 20;
    });
    RunUntil([] { return false; }, 300);  // fonts settle
    shot = testing::GrabWindowByTitle("ExitWnd");
    fs::create_directories(dir + "/img");
    if (shot) EXPECT_TRUE(testing::WritePng(*shot, dir + "/img/exit-prompt.png"));
    tovu::uikit::testing::ClickControl(*prompt, "closebtn");
  });
  window->PostMsg(WM_CLOSEREQUEST, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return width_192 > 0; }));
  CExitMiniWnd::SetShowHook(nullptr);
  EXPECT_TRUE(exit_selected);
  EXPECT_EQ(width_192, 2 * width_96);
  // Closed with the title bar's button: nothing saved, nothing done.
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_sensitive(GTK_WIDGET(window->GetNativeWindow())); }));
  EXPECT_TRUE(window->IsVisible());
  EXPECT_EQ(GetProfileInt(u"MainPanel", u"ExitMainWndOrMini", 0, Path("exit.ini")), 2);

  // The hidden test button asks the exit question; the answer is not used.
  std::string asked;
  uikit::CMsgWnd::SetShowHook([&](uikit::CMsgWnd* box) {
    asked = box->GetMessageText();
    tovu::uikit::testing::ClickControl(*box, "confirm_btn");
  });
  EXPECT_TRUE(tovu::uikit::testing::ClickControl(*window, "cppCalljs"));
  uikit::CMsgWnd::SetShowHook(nullptr);
  EXPECT_EQ(asked, "您确定要退出Tovu吗？");
  EXPECT_TRUE(window->IsVisible());
  EXPECT_EQ(CMainWnd::Instance(), window);
}

}  // namespace
}  // namespace tovu::hub

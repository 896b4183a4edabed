// The main window in this process with the real page and node.dll: the page
// is driven through its own functions and buttons (the kit's page calls,
// with a probe bridge function the test binds to read the page's state).
// Recording stand-ins replace Tallyx.dll, Plexinfo.dll and Scrivo.dll; the
// demo tool stands in for the tool programs.
#include "hub/core/main_wnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <glib.h>

#include "common/ini_profile.h"
#include "common/text.h"
#include "hub/core/settings_file.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_messages.h"
#include "hub/core/recent_lists.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/hermetic.h"
#include "uikit/msg_wnd.h"
#include "uikit/uikit.h"

namespace tovu::hub {
namespace {

using tovu::testing::ReadFile;
using tovu::testing::CopyExecutable;

namespace fs = std::filesystem;

std::vector<std::string> g_probe;

jsValue Probe(jsExecState es, void*) {
  const browserkit::NodeApi* k = uikit::WkeKit();
  g_probe.push_back(k->jsToTempString(es, k->jsArg(es, 0)));
  return k->jsUndefined();
}

// Turns the main loop until |done|; the bound only keeps a broken page from
// hanging the test.
bool RunUntil(const std::function<bool()>& done, int guard_ms = 30000) {
  const gint64 end = g_get_monotonic_time() + gint64{guard_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

class MainWndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(uikit::InitUiKit());
    // The kit is process-wide: loaded once, with the probe bound before any
    // page exists.
    const std::string kit = tovu::testing::MakeScratchDir("kit");
    fs::copy_file(TOVU_NODE_DLL, kit + "/node.dll");
    uikit::SetInstallFolder(kit);
    ASSERT_TRUE(uikit::InitializeWkeKit());
    uikit::CWkeWebkitUI::BindFunction("tovuprobe", Probe, nullptr, 1);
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
    g_probe.clear();
  }

  std::string Path(const std::string& name) const { return platform::JoinPath(folder_, name); }

  void InstallCategory(const std::string& category) {
    for (const std::u16string& stored : ProgramsOfCategory(Utf8ToUtf16(category)))
      CopyExecutable(TOVU_DEMO_TOOL, Path(platform::StoredPathToNative(Utf16ToUtf8(stored))));
    ASSERT_TRUE(WriteInstallRecord(folder_, Utf8ToUtf16(category)));
  }

  // Creates and shows the window; waits until the page has started.
  CMainWnd* Open() {
    auto* window = new CMainWnd(&context_);
    EXPECT_TRUE(window->Create(0, kMainWindowTitle, uikit::WS_POPUP | uikit::WS_CLIPCHILDREN, 0, -1,
                               -1, 1000, 760));
    window->ShowWindow(platform::kSwShow);
    EXPECT_TRUE(RunUntil([&] { return window->page_shown(); }));
    EXPECT_EQ(AskUntil("document.body.dataset.ready || ''", "1"), "1");
    return window;
  }

  // The value of a script expression in the page, read through the probe.
  std::string Ask(const std::string& expression) {
    CMainWnd* window = CMainWnd::Instance();
    if (!window || !window->web()) return "(no window)";
    g_probe.clear();
    window->web()->CallJsFunction(
        "eval", {Utf8ToUtf16("Promise.resolve(" + expression +
                             ").then(v => tovuprobe(String(v)), e => tovuprobe('error: ' + e))")});
    if (!RunUntil([] { return !g_probe.empty(); })) return "(no answer)";
    return g_probe.front();
  }
  // Waits until the expression gives |expected|; returns the last value.
  std::string AskUntil(const std::string& expression, const std::string& expected) {
    std::string value;
    RunUntil([&] { return (value = Ask(expression)) == expected; });
    return value;
  }
  void Do(const std::string& statement) { Ask("(() => { " + statement + "; return 'ok'; })()"); }

  std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Path(file)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string folder_;
  HubContext context_;
  bool quit_ = false;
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

TEST_F(MainWndTest, SecondInstanceSelectsTheCategoryInThePage) {
  platform::NamedMutex lock;  // this process is the running hub
  ASSERT_EQ(lock.TryAcquire(kInstanceMutexName), platform::NamedMutex::Result::kAcquired);
  CopyExecutable(TOVU_VELMORA, Path("Velmora.exe"));
  Open();
  auto later = platform::StartProgram(Path("Velmora.exe"), "-s=audio_tools");
  ASSERT_TRUE(later);
  // Its messages arrive while this loop turns.
  ASSERT_TRUE(RunUntil([&] { return later->Wait(0).has_value(); }));
  EXPECT_EQ(AskUntil(kActiveView, "audio_tools"), "audio_tools");
}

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

TEST_F(MainWndTest, FinishedSelfUpdateReloadsThePageOrAsksToRestart) {
  // The hub a restart starts: a script that records its arguments.
  ASSERT_TRUE(tovu::testing::WriteFile(Path("Velmora.exe"),
                                       "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/restarts\"\n"));
  fs::permissions(Path("Velmora.exe"), fs::perms::owner_all);
  auto reg = platform::StartProgram(TOVU_REG_EXE, "add HKCU\\Software\\TOVUINFO /v InstallPath /t "
                                                  "REG_SZ /d " +
                                                      platform::QuoteArgument(folder_ + "/") + " /f");
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->Wait(30000), 0);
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
      box->ClickControl(button);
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

}  // namespace
}  // namespace tovu::hub

// The hub as real processes (with their window: run under Xvfb), from a
// scratch installation folder with
// InstallPath written through reg.exe. Recording stand-ins replace Tallyx.dll
// and Plexinfo.dll; the demo tool stands in for the tool programs; small
// scripts stand in for the account service and regsvr32.exe where a test
// needs to see their arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <glib.h>

#include "common/deploy_settings.h"
#include "common/ini_profile.h"
#include "common/launch_code.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/settings_file.h"
#include "hub/core/hub_messages.h"
#include "platform/msgwin/msgwin.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "taskkit/thread.h"
#include "tests/support/hermetic.h"

// Last: the X11 header's macros must meet nothing of ours.
#include <X11/Xlib.h>

namespace tovu::hub {
namespace {

using tovu::testing::ReadFile;
using tovu::testing::SplitLines;
using tovu::testing::WaitFor;
using tovu::testing::CopyExecutable;

namespace fs = std::filesystem;
using platform::JoinPath;

constexpr char kLaunchKey[] = "HubTestKey012345";

class HubProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_setenv("TOVU_DEMO_TOOL_EXIT_AFTER_MS", "50", TRUE);
    install_ = testing::MakeScratchDir("install");
    CopyExecutable(TOVU_VELMORA, Path("Velmora.exe"));
    CopyExecutable(TOVU_REG_EXE, Path("reg.exe"));
    CopyExecutable(TOVU_REGSVR32_EXE, Path("regsvr32.exe"));
    fs::copy_file(TOVU_NODE_DLL, Path("node.dll"));
    fs::copy_file(TOVU_RECORDING_TALLYX, Path("Tallyx.dll"));
    fs::copy_file(TOVU_RECORDING_PLEXINFO, Path("Plexinfo.dll"));
    DeploySettings settings;
    settings.launch_key = kLaunchKey;
    ASSERT_TRUE(WriteDeploySettings(install_, settings));
    ASSERT_EQ(testing::RunSilently(Path("reg.exe"), "add HKCU\\Software\\TOVUINFO /v InstallPath /t REG_SZ /d " +
                                       platform::QuoteArgument(install_ + "/") + " /f"),
              0);
  }

  void TearDown() override {
    platform::TerminateProcessesIn(install_, "Velmora.exe", 500);
  }

  std::string Path(const std::string& name) const { return JoinPath(install_, name); }

  static int Run(const std::string& program, const std::string& parameters) {
    auto process = platform::StartProgram(program, parameters);
    if (!process) return -1;
    auto code = process->Wait(30000);
    if (!code) process->Kill();
    return code.value_or(-2);
  }
  int RunHub(const std::string& parameters) { return Run(Path("Velmora.exe"), parameters); }

  // The demo tool under the program names of |category|, recorded as
  // installed.
  void InstallCategory(const std::string& category, const std::vector<std::string>& programs) {
    fs::create_directories(Path(category));
    for (const std::string& program : programs)
      CopyExecutable(TOVU_DEMO_TOOL, Path(category + "/" + program));
    ASSERT_TRUE(WriteInstallRecord(install_, Utf8ToUtf16(category)));
  }

  std::vector<std::string> ToolStarts(const std::string& category) const {
    return SplitLines(ReadFile(Path(category + "/demo-tool.log")));
  }
  std::vector<std::string> TjCalls() const { return SplitLines(ReadFile(Path("tjfunc-calls.log"))); }
  std::string HubLog() const { return ReadFile(Path("Velmora.log")); }

  std::vector<int> HubPids() const {
    std::vector<int> pids;
    for (const auto& p : platform::SnapshotProcesses())
      if (p.exe_path == Path("Velmora.exe")) pids.push_back(p.pid);
    return pids;
  }

  // Waits until a started hub logged |fragment|.
  bool HubLogged(const std::string& fragment) {
    return WaitFor([&] { return HubLog().find(fragment) != std::string::npos; });
  }
  // The same for the hub with |pid|: lines of its main thread carry the pid
  // as thread id, so an earlier run's log cannot answer.
  bool HubLogged(const platform::Process& hub, const std::string& fragment) {
    const std::string tid = " " + std::to_string(hub.pid()) + " ";
    return WaitFor([&] {
      for (const std::string& line : SplitLines(HubLog()))
        if (line.find(tid) != std::string::npos && line.find(fragment) != std::string::npos)
          return true;
      return false;
    });
  }

  // Ends the running first instance through its window, as the main window
  // ends the hub.
  void CloseHub() {
    platform::Hwnd hwnd = 0;
    WaitFor([&] {
      hwnd = platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
      return hwnd != 0;
    });
    ASSERT_NE(hwnd, 0u);
    ASSERT_TRUE(platform::PostMsg(hwnd, platform::kWmClose, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return HubPids().empty(); }));
  }

  // A script that appends its name and arguments to <name>.args.
  void RecordingScript(const std::string& name) {
    const std::string path = Path(name);
    ASSERT_TRUE(testing::WriteFile(
        path, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + path + ".args\"\n"));
    fs::permissions(path, fs::perms::owner_all);
  }
  std::vector<std::string> ScriptArgs(const std::string& name) const {
    return SplitLines(ReadFile(Path(name + ".args")));
  }

  std::string install_;
};

TEST_F(HubProcessTest, DispatchStartsTheInstalledToolAndReportsIt) {
  InstallCategory("pdf_tools", {"Paginex.exe"});
  const std::string files = "/data/my files/a.pdf?/data/b.pdf?";
  ASSERT_EQ(RunHub("-t=dispatch -o=pdf2word \"-l=" + files + "\""), 0);
  ASSERT_TRUE(WaitFor([&] { return !ToolStarts("pdf_tools").empty(); }));
  EXPECT_EQ(ToolStarts("pdf_tools"),
            std::vector<std::string>{"Paginex.exe\t102201100\t" + files + "\t-f=102201100 -l=" + files});
  EXPECT_EQ(TjCalls(), std::vector<std::string>{"ads\ttovu\t102201100\t1"});
  EXPECT_TRUE(HubPids().empty()) << "dispatch starts no hub when the tool is installed";
}

TEST_F(HubProcessTest, DispatchWithoutTheToolStartsTheHubToInstallIt) {
  ASSERT_EQ(RunHub("-t=dispatch -o=pdf2word -l=/data/a.pdf?"), 0);
  ASSERT_TRUE(HubLogged("main window: origin=\"102\" mode=1 code=101 show=1"));
  // The window reports its own start ("app"); no tool start is reported.
  for (const std::string& call : TjCalls()) EXPECT_EQ(call.rfind("ads", 0), std::string::npos) << call;
  CloseHub();
}

TEST_F(HubProcessTest, AHubThatCannotShowAWindowEndsInsteadOfHoldingTheLock) {
  // No display: the window kit cannot start. A hub that lived on unseen
  // would swallow every later start as a second instance.
  const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
  g_unsetenv("DISPLAY");
  g_unsetenv("WAYLAND_DISPLAY");
  auto hub = platform::StartProgram(Path("Velmora.exe"), "");
  ASSERT_TRUE(hub);
  const std::optional<int> code = hub->Wait(60000);
  if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
  ASSERT_TRUE(code.has_value()) << "the hub stayed without a window";
  EXPECT_TRUE(HubLogged("no window"));
  EXPECT_TRUE(WaitFor([&] { return HubPids().empty(); }));
}

TEST_F(HubProcessTest, DispatchEdgeCasesStartNothing) {
  // A recorded program that cannot be started is not reported as started.
  fs::create_directories(Path("pdf_tools/Paginex.exe"));  // a folder, not a program
  ASSERT_TRUE(WriteInstallRecord(install_, u"pdf_tools"));
  for (const char* args : {"-t=dispatch", "-t=dispatch -o=", "-t=dispatch -o=pdf2word"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunHub(args), 0);
    EXPECT_EQ(TjCalls(), std::vector<std::string>{});
    EXPECT_TRUE(HubPids().empty());
  }
}

// A test-owned "running hub": the instance lock and a window with the main
// window's class and title that records what it receives.
class FakeRunningHub {
 public:
  FakeRunningHub() : thread_(77, "fake hub") {
    EXPECT_EQ(lock_.TryAcquire(kInstanceMutexName), platform::NamedMutex::Result::kAcquired);
    EXPECT_TRUE(thread_.Start());
    std::promise<platform::Hwnd> made;
    taskkit::PostTask(77, [&] {
      made.set_value(platform::CreateMessageWindow(
          kMainWindowClass, kMainWindowTitle,
          [this](platform::Hwnd, platform::UINT msg, platform::WPARAM w, platform::LPARAM) {
            std::lock_guard<std::mutex> lock(mu_);
            received_.push_back(Name(msg) + " " + std::to_string(static_cast<long long>(w)));
            return platform::LRESULT{0};
          }));
    });
    hwnd_ = made.get_future().get();
    EXPECT_NE(hwnd_, 0u);
  }
  ~FakeRunningHub() {
    std::promise<void> done;
    taskkit::PostTask(77, [&] {
      platform::DestroyWindow(hwnd_);
      done.set_value();
    });
    done.get_future().wait();
    thread_.Stop();
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  // Messages other than the show requests.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const std::string& m : Received())
      if (m.rfind("show", 0) != 0 && m.rfind("foreground", 0) != 0 && m.rfind("iconic", 0) != 0 &&
          m.rfind("handover", 0) != 0)
        out.push_back(m);
    return out;
  }

 private:
  static std::string Name(platform::UINT msg) {
    switch (msg) {
      case WM_NAVLISTCHOSE: return "WM_NAVLISTCHOSE";
      case WM_DOWNLOADMOUDLE: return "WM_DOWNLOADMOUDLE";
      case WM_SHOWFANKUI: return "WM_SHOWFANKUI";
      case platform::kWmTovuShowWindow: return "show";
      case platform::kWmTovuSetForeground: return "foreground";
      case platform::kWmTovuQueryIconic: return "iconic";
      case WM_KEEPERHANDOVER: return "handover";
      default: return "other:" + std::to_string(msg);
    }
  }
  platform::NamedMutex lock_;
  taskkit::FrameworkThread thread_;
  platform::Hwnd hwnd_ = 0;
  std::mutex mu_;
  std::vector<std::string> received_;
};

TEST_F(HubProcessTest, LaterInstanceHandsItsRequestToTheRunningHub) {
  struct Case {
    const char* name;
    const char* args;
    bool installed;
    std::vector<std::string> requests;
    std::string tool_event;  // empty: no tool start
  } cases[] = {
      {"category, tool missing", "-d=pdf_tools", false,
       {"WM_NAVLISTCHOSE 10", "WM_DOWNLOADMOUDLE 101"}, ""},
      {"category, tool installed", "-d=pdf_tools", true, {"WM_NAVLISTCHOSE 10"}, "101201100"},
      {"module with origin", "-d=pdf2word -f=555", true, {"WM_NAVLISTCHOSE 10"}, "555201100"},
      {"select and feedback", "-s=scr_long -sfk=1", false,
       {"WM_NAVLISTCHOSE 193", "WM_SHOWFANKUI 0"}, ""},
      {"unknown s wins over d", "-s=nothing -d=pdf_tools", false, {}, ""},
      {"key given twice uses the first", "-s=video_tools -s=pdf_tools", false,
       {"WM_NAVLISTCHOSE 11"}, ""},
      {"plain start only shows", "", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("pdf_tools"));
    fs::remove(Path("tjfunc-calls.log"));
    fs::remove(Path(kInstallPluginFile));
    if (c.installed) InstallCategory("pdf_tools", {"Paginex.exe"});
    FakeRunningHub running;
    ASSERT_EQ(RunHub(c.args), 0);
    ASSERT_TRUE(WaitFor([&] { return running.Requests().size() >= c.requests.size() &&
                                     running.Received().size() >= c.requests.size() + 2; }));
    if (c.tool_event.empty()) {
      EXPECT_TRUE(ToolStarts("pdf_tools").empty());
      EXPECT_TRUE(TjCalls().empty());
    } else {
      ASSERT_TRUE(WaitFor([&] { return !ToolStarts("pdf_tools").empty(); }));
      EXPECT_EQ(ToolStarts("pdf_tools"),
                std::vector<std::string>{"Paginex.exe\t" + c.tool_event + "\t\t-f=" + c.tool_event});
      EXPECT_EQ(TjCalls(), std::vector<std::string>{"ads\ttovu\t" + c.tool_event + "\t1"});
    }
    EXPECT_EQ(running.Requests(), c.requests);
    // Not minimised: shown and raised.
    const auto all = running.Received();
    EXPECT_NE(std::find(all.begin(), all.end(), "show 5"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "foreground 0"), all.end());
    EXPECT_TRUE(HubPids().empty()) << "a later instance ends";
  }
}

// Owns the display's X11 tray selection, as a desktop's tray does; docking
// requests are left unanswered (no icon needs to be drawn).
class StandInTrayHost {
 public:
  StandInTrayHost() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    const Window owner =
        XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 1, 1, 0, 0, 0);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    XSetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False), owner, CurrentTime);
    XSync(display_, False);
  }
  ~StandInTrayHost() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_ = nullptr;
};

std::string MappedFiles(int pid) { return ReadFile("/proc/" + std::to_string(pid) + "/maps"); }

// Hidden in the tray past the grace period, the hub's process becomes the
// small tray keeper (no engine, no toolkit graphics stack). A later start
// takes its place as the full hub with what it asked; a tray click brings
// the hub back in the keeper's own process.
TEST_F(HubProcessTest, HiddenInTheTrayTheHubShrinksToTheKeeperAndComesBackAsAsked) {
  StandInTrayHost tray;
  ASSERT_TRUE(tray.ok());
  fs::create_directories(Path("webfront"));
  fs::copy(TOVU_WEBFRONT_DIR, Path("webfront"), fs::copy_options::recursive);
  ASSERT_TRUE(testing::WriteFile(
      Path("exit.ini"),
      "[MainPanel]\nExitMainWndOrMini=0\nRemindExitMiniWnd=0\n[exit]\nrelease_after=1\n"));
  RecordingScript("tovu-service-start");
  auto hub = platform::StartProgram(Path("Velmora.exe"), "");
  ASSERT_TRUE(hub);
  const int pid = hub->pid();
  ASSERT_TRUE(HubLogged(*hub, "main_wnd wke begin show"));
  ASSERT_TRUE(WaitFor([&] { return !ScriptArgs("tovu-service-start").empty(); }));
  EXPECT_NE(MappedFiles(pid).find("libwebkit2gtk"), std::string::npos);

  // The main window's close button, set to go to the tray.
  platform::Hwnd hwnd = platform::FindMsgWindow(std::string(kMainWindowClass),
                                                std::string(kMainWindowTitle));
  ASSERT_NE(hwnd, 0u);
  ASSERT_TRUE(platform::PostMsg(hwnd, WM_CLOSEREQUEST, 0, 0));
  ASSERT_TRUE(HubLogged(*hub, "tray keeper: the hub waits in the tray"));
  EXPECT_EQ(HubPids(), std::vector<int>{pid});
  const std::string keeper_maps = MappedFiles(pid);
  for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "swrast_dri", "libLLVM"})
    EXPECT_EQ(keeper_maps.find(library), std::string::npos) << library << " in the keeper";
  // Later instances and the suite's programs still find the hub.
  ASSERT_TRUE(WaitFor([&] {
    return platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle)) != 0;
  }));

  // A later start asks for a category: it takes the keeper's place and is
  // the full hub, with that category, without the keeper running again.
  auto later = platform::StartProgram(Path("Velmora.exe"), "-s=pic_tools");
  ASSERT_TRUE(later);
  const std::string code = std::to_string(CodeOfKey(u"pic_tools"));
  ASSERT_TRUE(HubLogged(*hub, "tray keeper: the later start is the hub now"));
  ASSERT_TRUE(HubLogged(*later, "taken over from the tray keeper"));
  ASSERT_TRUE(HubLogged(*later, "mode=0 code=" + code + " show=1"));
  ASSERT_TRUE(HubLogged(*later, "main_wnd wke begin show"));
  ASSERT_TRUE(WaitFor([&] { return HubPids() == std::vector<int>{later->pid()}; }));
  EXPECT_NE(MappedFiles(later->pid()).find("libwebkit2gtk"), std::string::npos);
  // One hub, one log, one start: the first run's lines are still there, the
  // return counts no second start and asks nobody to sign in again.
  std::string log = HubLog();
  EXPECT_LT(log.find("Client Start------"), log.find("tray keeper: the hub waits in the tray"));
  EXPECT_FALSE(fs::exists(Path("Velmora_old.log")));
  ASSERT_TRUE(HubLogged(*later, "page painted: starting the services"));
  int app_starts = 0;
  for (const std::string& call : TjCalls()) app_starts += call.rfind("app\t", 0) == 0;
  EXPECT_EQ(app_starts, 1);
  EXPECT_EQ(log.find("sign-in at start", log.find("taken over from the tray keeper")),
            std::string::npos);
  // The local web service's launcher ran once, at the first start.
  EXPECT_EQ(ScriptArgs("tovu-service-start").size(), 1u);

  // Hidden again, a click on the tray icon brings the hub back in the
  // keeper's own process.
  hwnd = platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
  ASSERT_NE(hwnd, 0u);
  ASSERT_TRUE(platform::PostMsg(hwnd, WM_CLOSEREQUEST, 0, 0));
  ASSERT_TRUE(HubLogged(*later, "tray keeper: the hub waits in the tray"));
  ASSERT_TRUE(WaitFor([&] {
    hwnd = platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
    return hwnd != 0;
  }));
  constexpr platform::LPARAM kLeftButtonUp = 0x0202;
  ASSERT_TRUE(platform::PostMsg(hwnd, WM_TRAYCALLBACK, 0, kLeftButtonUp));
  ASSERT_TRUE(HubLogged(*later, "tray keeper: the hub comes back"));
  ASSERT_TRUE(WaitFor([&] {
    log = HubLog();
    return log.rfind("main_wnd wke begin show") > log.rfind("tray keeper: the hub comes back");
  }));
  EXPECT_EQ(HubPids(), std::vector<int>{later->pid()});
  CloseHub();
}

TEST_F(HubProcessTest, CountdownStartsTheHubInTheTray) {
  {
    FakeRunningHub running;  // a running hub: the tray start only shows it
    ASSERT_EQ(RunHub("-t=animation"), 0);
    ASSERT_TRUE(WaitFor([&] {
      auto all = running.Received();
      return std::find(all.begin(), all.end(), "show 5") != all.end();
    }));
    EXPECT_TRUE(running.Requests().empty());
  }
  ASSERT_TRUE(WaitFor([&] { return HubPids().empty(); }));
  // None running: a hidden hub starts, and the countdown process ends only
  // after the main window exists, which then shows itself.
  ASSERT_EQ(RunHub("-t=animation"), 0);
  EXPECT_NE(platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle)),
            0u);
  EXPECT_EQ(platform::FindMsgWindow(std::string(kCountdownWindowClass),
                                    std::string(kCountdownWindowTitle)),
            0u);
  ASSERT_TRUE(HubLogged("main window: origin=\"101\" mode=0 code=-1 show=0"));
  EXPECT_TRUE(HubLogged("Animation stop, and show mainwnd"));
  CloseHub();
}

TEST_F(HubProcessTest, FirstInstanceTakesItsStartRequestAndSettings) {
  struct Case {
    const char* name;
    const char* args;
    const char* exit_ini;  // StartSize width,height,max; nullptr: no file
    const char* expected;
  } cases[] = {
      {"tray alone", "-tray=1", nullptr, "origin=\"101\" mode=0 code=-1 show=0 feedback=0 size=maximised"},
      {"unknown s keeps 100", "-s=nothing -f=5", nullptr, "origin=\"100\" mode=0 code=-1 show=1"},
      {"unknown d takes f", "-d=nothing -f=7", nullptr, "origin=\"  7\" mode=0 code=-1"},
      {"open category", "-d=pdf_tools -sfk=1", nullptr, "origin=\"101\" mode=1 code=10 show=1 feedback=1"},
      {"key given twice", "-s=pdf2word -s=pdf_tools", nullptr, "mode=0 code=101"},
      {"small window", "", "800,600,0", "size=912x720"},
      {"no size", "", "0,0,0", "size=maximised"},
      {"max", "", "1400,900,1", "size=maximised"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("exit.ini"));
    if (c.exit_ini) {
      int w = 0, h = 0, m = 0;
      ASSERT_EQ(std::sscanf(c.exit_ini, "%d,%d,%d", &w, &h, &m), 3);
      const std::string ini = Path("exit.ini");
      WriteProfileString(u"StartSize", u"width", Utf8ToUtf16(std::to_string(w)), ini);
      WriteProfileString(u"StartSize", u"height", Utf8ToUtf16(std::to_string(h)), ini);
      WriteProfileString(u"StartSize", u"max", Utf8ToUtf16(std::to_string(m)), ini);
    }
    auto hub = platform::StartProgram(Path("Velmora.exe"), c.args);
    ASSERT_TRUE(hub);
    EXPECT_TRUE(HubLogged(*hub, c.expected)) << HubLog();
    CloseHub();
    EXPECT_EQ(hub->Wait(10000), 0);
  }
}

TEST_F(HubProcessTest, FirstInstanceStartsServicesLogsAndRotatesItsLog) {
  RecordingScript("Brisvane.exe");
  RecordingScript("Brisvane2.exe");
  RecordingScript("Sentrel2.exe");
  RecordingScript("tovu-service-start");
  ASSERT_TRUE(WriteProfileString(u"inst", u"pos", u"tovutest", Path("main.ini")));
  // The real page, so that the services wait for it.
  fs::copy(TOVU_WEBFRONT_DIR, Path("webfront"), fs::copy_options::recursive);

  auto first = platform::StartProgram(Path("Velmora.exe"), "");
  ASSERT_TRUE(first);
  ASSERT_TRUE(HubLogged(*first, "main window: "));
  ASSERT_TRUE(HubLogged(*first, "page shown: starting the account service"));
  // A later start reaches the real running hub.
  ASSERT_EQ(RunHub("-d=pdf_tools"), 0);
  ASSERT_TRUE(HubLogged("WM_DOWNLOADMOUDLE 101 0"));
  EXPECT_NE(HubLog().find("WM_NAVLISTCHOSE 10"), std::string::npos);
  EXPECT_EQ(HubPids().size(), 1u);
  CloseHub();
  EXPECT_EQ(first->Wait(10000), 0);

  const std::string log = HubLog();
  // The account service (and the guard) only once the page is shown.
  std::vector<std::string> order = {"begin split param", "Client Start------",
                                    "get cur channel begin", "get cur channel test",
                                    "Client start create wnd", "main_wnd wke show already",
                                    "page shown: starting the account service",
                                    "Client Close------"};
  size_t at = 0;
  for (const std::string& line : order) {
    SCOPED_TRACE(line);
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << log;
    at = found;
  }
  EXPECT_NE(log.find("test_channel=1"), std::string::npos);

  // The account service: one start, by the name the rights decide, with a
  // fresh launch code under deploy.ini's key.
  const bool admin = log.find("Before Client start is admin style") != std::string::npos;
  const std::string service = admin ? "Brisvane2.exe" : "Brisvane.exe";
  ASSERT_TRUE(WaitFor([&] { return !ScriptArgs(service).empty(); }));
  EXPECT_TRUE(ScriptArgs(admin ? "Brisvane.exe" : "Brisvane2.exe").empty());
  const std::string code = ScriptArgs(service)[0];
  EXPECT_EQ(code.size(), 24u);
  EXPECT_TRUE(CheckLaunchCode(code, kLaunchKey, LaunchCodeNow())) << code;
  EXPECT_EQ(DecodeLaunchTime(code, kDefaultLaunchKey), 0);
  // The guard that keeps that service running while tools run: with it.
  if (admin) {
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Path("Sentrel2.exe.args")); }));
  } else {
    EXPECT_FALSE(fs::exists(Path("Sentrel2.exe.args")));
  }

  // The installer's launcher of the local web service, for a session with
  // no user service manager (it returns at once where one runs it).
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Path("tovu-service-start.args")); }));

  // Start-up first, then the main window names itself.
  const auto plexinfo = SplitLines(ReadFile(Path("plexinfo-calls.log")));
  ASSERT_GE(plexinfo.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(plexinfo.begin(), plexinfo.begin() + 2),
            (std::vector<std::string>{std::string("SetCurPluginName cc ") + (admin ? "1" : "0"),
                                      "SetMainHwnd 0"}));
  EXPECT_EQ(plexinfo[2].rfind("SetMainHwnd ", 0), 0u);
  EXPECT_NE(plexinfo[2], "SetMainHwnd 0");
  EXPECT_NE(log.find("Before Client start Setcode"), std::string::npos);

  // Second run: the first run's log survives as the one old log.
  auto second = platform::StartProgram(Path("Velmora.exe"), "");
  ASSERT_TRUE(second);
  ASSERT_TRUE(HubLogged(*second, "main window: "));
  CloseHub();
  EXPECT_EQ(second->Wait(10000), 0);
  EXPECT_EQ(ReadFile(Path("Velmora_old.log")), log);
  EXPECT_NE(HubLog(), log);
  std::vector<std::string> logs;
  for (const auto& entry : fs::directory_iterator(install_)) {
    const std::string name = entry.path().filename().string();
    if (name.find("Velmora") == 0 && name != "Velmora.exe") logs.push_back(name);
  }
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (std::vector<std::string>{"Velmora.log", "Velmora_old.log"}));
}

// Another installation of the same user runs its account service and guard:
// this hub still starts its own guard, and restarts its own account service
// once when it ends, leaving the other installation's programs alone.
TEST_F(HubProcessTest, OwnServiceAndGuardAreThisInstallationsAndRestartedOnce) {
  const std::string other = testing::MakeScratchDir("other-install");
  std::vector<platform::Process> theirs;
  for (const char* name : {"Brisvane.exe", "Brisvane2.exe", "Sentrel2.exe"}) {
    CopyExecutable(TOVU_STAND_IN, Path(name));
    CopyExecutable(TOVU_STAND_IN, JoinPath(other, name));
    auto p = platform::StartProgram(JoinPath(other, name), "");
    ASSERT_TRUE(p);
    theirs.push_back(std::move(*p));
  }
  auto hub = platform::StartProgram(Path("Velmora.exe"), "");
  ASSERT_TRUE(hub);
  ASSERT_TRUE(HubLogged(*hub, "main window: "));
  const bool admin = HubLog().find("Before Client start is admin style") != std::string::npos;
  const std::string service = admin ? "Brisvane2.exe" : "Brisvane.exe";
  ASSERT_TRUE(WaitFor([&] { return !platform::FindProcessesIn(install_, service).empty(); }));
  if (admin) {
    EXPECT_TRUE(WaitFor([&] { return fs::exists(Path("Sentrel2.exe.args")); }))
        << "the other installation's guard kept ours from starting";
  }

  const int first = platform::FindProcessesIn(install_, service)[0];
  platform::TerminateProcessesIn(install_, service, 500);
  ASSERT_TRUE(HubLogged("account service ended; started again"));
  ASSERT_TRUE(WaitFor([&] {
    auto pids = platform::FindProcessesIn(install_, service);
    return pids.size() == 1 && pids[0] != first;
  }));
  platform::TerminateProcessesIn(install_, service, 500);
  ASSERT_TRUE(HubLogged("account service ended again; not restarted"));
  EXPECT_TRUE(platform::FindProcessesIn(install_, service).empty());
  for (platform::Process& p : theirs) {
    EXPECT_FALSE(p.Wait(0).has_value()) << "another installation's program was ended";
    p.Kill();
  }
  CloseHub();
  platform::TerminateProcessesIn(install_, "Sentrel2.exe", 500);
}

TEST_F(HubProcessTest, RestartLeavesExactlyOneHub) {
  auto old_hub = platform::StartProgram(Path("Velmora.exe"), "");
  ASSERT_TRUE(old_hub);
  ASSERT_TRUE(HubLogged(*old_hub, "main window: "));
  ASSERT_EQ(RunHub("-t=restart"), 0);
  ASSERT_TRUE(old_hub->Wait(10000).has_value()) << "the running hub was ended";
  std::optional<int> new_pid;
  ASSERT_TRUE(WaitFor([&] {
    auto pids = HubPids();
    if (pids.size() == 1 && pids[0] != old_hub->pid() &&
        platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle)) != 0)
      new_pid = pids[0];
    return new_pid.has_value();
  }));
  // Once the new hub has finished starting (its own log line says so) and
  // the restarting process has ended, nothing else can still come up.
  ASSERT_TRUE(WaitFor([&] {
    const std::string tid = " " + std::to_string(*new_pid) + " ";
    for (const std::string& line : SplitLines(HubLog()))
      if (line.find(tid) != std::string::npos && line.find("main_wnd init end") != std::string::npos)
        return true;
    return false;
  }));
  EXPECT_EQ(HubPids().size(), 1u);
  CloseHub();
}

TEST_F(HubProcessTest, RegisterMenuRunsRegsvr32ThenStartsTheHub) {
  RecordingScript("regsvr32.exe");
  ASSERT_TRUE(testing::WriteFile(Path("menuvine"), "left over"));
  ASSERT_EQ(RunHub("-t=regright"), 0);
  EXPECT_EQ(ScriptArgs("regsvr32.exe"), std::vector<std::string>{"/s " + Path("Menuvine.dll")});
  EXPECT_FALSE(fs::exists(Path("menuvine")));
  ASSERT_TRUE(HubLogged("main window: origin=\"100\" mode=0 code=-1 show=1"));
  CloseHub();
}

}  // namespace
}  // namespace tovu::hub

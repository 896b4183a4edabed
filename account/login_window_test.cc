// The sign-in window: its pure helpers, the window in this process against
// the web service's sign-in page, and the whole sign-in with real processes
// (a tool client asking the installed-style account service, the phone's
// confirmation posted to the web service).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account/account_service.h"
#include "account/login_wnd.h"
#include "account/session_store.h"
#include "common/crypto.h"
#include "common/deploy_settings.h"
#include "common/ini_profile.h"
#include "common/launch_code.h"
#include "common/text.h"
#include "platform/cpuinfo.h"
#include "platform/msgwin/msgwin.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "plugin_support/account_records.h"
#include "plugin_support/machine_number.h"
#include "taskkit/thread.h"
#include "tests/support/engine_children.h"
#include "tests/support/hermetic.h"
#include "tests/support/main_loop.h"
#include "tests/support/ports.h"
#include "tests/support/service_process.h"
#include "tests/support/service_suite.h"
#include "uikit/controls.h"
#include "uikit/uikit.h"
#include "uikit/wke_webkit_ui.h"
#include "uikit/testing/clicks.h"

namespace tovu::account {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunUntil;
using testing::WaitFor;
using testing::WriteFile;

const std::string kKey(kDefaultLoginPageKey);

std::string Seal(const std::string& plain) {
  return Base64Encode(Aes128EcbEncrypt(plain, kKey).value_or(""));
}

TEST(LoginHelpersTest, PageResultDecodesAndParses) {
  struct Case {
    const char* name;
    std::string argument;
    bool decodes;
    PageResult result;
    const char* user_id;
  } cases[] = {
      {"signed in", Seal(R"({"code":200,"data":{"jwt":"j.w.t","id":42}})"), true,
       PageResult::kSignedIn, "42"},
      {"id 0 counts as signed in", Seal(R"({"code":200,"data":{"jwt":"t","id":0}})"), true,
       PageResult::kSignedIn, "0"},
      {"other code", Seal(R"({"code":201,"data":{"jwt":"t","id":1}})"), true,
       PageResult::kValueError, ""},
      {"null data", Seal(R"({"code":200,"data":null})"), true, PageResult::kValueError, ""},
      {"not JSON", Seal("<html>"), true, PageResult::kParseError, ""},
      {"not Base64", "%%%", false, PageResult::kParseError, ""},
      {"wrong key", Base64Encode(Aes128EcbEncrypt("{}", "0123456789abcdef").value_or("")), false,
       PageResult::kParseError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> text = DecodePageResult(c.argument, kKey);
    EXPECT_EQ(text.has_value(), c.decodes);
    Session s;
    EXPECT_EQ(ParsePageResult(text.value_or(""), &s), c.result);
    EXPECT_EQ(s.user_id, c.user_id);
  }
}

TEST(LoginHelpersTest, CountdownTextsAndPageAddress) {
  EXPECT_EQ(CountdownText(121), "121秒后二维码过期");
  EXPECT_EQ(CountdownText(1), "1秒后二维码过期");
  EXPECT_EQ(CountdownText(0), "二维码已过期，刷新页面获取新二维码");
  EXPECT_EQ(CountdownText(-3), "二维码已过期，刷新页面获取新二维码");

  EXPECT_EQ(LoginPageUrl("http://h:1", "MN-12_ab"), "http://h:1/oauth/goto/tovu/tovu/MN-12_ab");
  EXPECT_EQ(LoginPageUrl("http://h", "../x?y#z"), "http://h/oauth/goto/tovu/tovu/..%2Fx%3Fy%23z")
      << "a machine number stays one path segment";
  EXPECT_EQ(LoginPageUrl("http://h", ".."), "http://h/oauth/goto/tovu/tovu/%2E%2E");
  EXPECT_EQ(LoginPageOrigin("http://127.0.0.1:8080"), "http://127.0.0.1:8080/");
  EXPECT_EQ(LoginPageOrigin("https://a.example/base"), "https://a.example/");
}

// ---- the window in this process --------------------------------------------------------

class FakeDelegate : public LoginWndDelegate {
 public:
  std::vector<std::string> traces;
  std::vector<Session> sessions;
  std::vector<std::u16string> events;
  int replaced = 0;
  void LoginTrace(const std::string& text) override { traces.push_back(text); }
  void LoginSucceeded(const Session& s) override { sessions.push_back(s); }
  void ReportLoginEvent(const std::u16string& source, const std::u16string& event) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(source + u"/" + event);
  }
  void OpenCustomerService() override {}
  void LoginReplaced(uikit::Hwnd) override { ++replaced; }
  std::mutex mu;
};

class LoginWindowTest : public testing::ServiceSuite<LoginWindowTest> {
 protected:
  static void SetUpTestSuite() {
    StartService();
    if (HasFatalFailure()) return;
    const std::string install = testing::MakeScratchDir("kit");
    ASSERT_EQ(0, symlink(NODE_DLL_PATH, (install + "/node.dll").c_str()));
    ASSERT_TRUE(uikit::InitUiKit());
    uikit::SetInstallFolder(install);
    ASSERT_TRUE(uikit::InitializeWkeKit());
    CLoginWnd::BindPageFunctions();
  }

  // The page's view trusts the service's test CA; |allow_plain_http| is the
  // development switch.
  std::unique_ptr<CLoginWnd> Open(const std::string& host, bool allow_plain_http = true) {
    LoginWndSettings s{host, "MN-window", "cpu-id-test", kKey, service().ca_file(), allow_plain_http};
    auto wnd = std::make_unique<CLoginWnd>(s, &delegate_);
    wnd->SetEventId(u"evt");
    EXPECT_TRUE(wnd->Create(0, "tovulogin", uikit::WS_VISIBLE | uikit::WS_POPUP));
    return wnd;
  }

  static std::string Text(CLoginWnd* w, const char* name) {
    uikit::CControlUI* c = w->FindControl(name);
    return c ? c->GetText() : "<missing>";
  }
  static bool Visible(CLoginWnd* w, const char* name) {
    uikit::CControlUI* c = w->FindControl(name);
    return c && c->IsVisible();
  }

  FakeDelegate delegate_;
};


// Over HTTPS with the deployment's CA: the page loads in the view.
TEST_F(LoginWindowTest, CountdownStartsAt121AndRefreshReloadsTheSamePage) {
  std::unique_ptr<CLoginWnd> wnd = Open(service().https(), false);
  EXPECT_EQ(platform::FindMsgWindow(kLoginWindowClass, "cpu-id-test"), wnd->GetHWND())
      << "found by class and processor identifier";
  EXPECT_EQ(CLoginWnd::Current(), wnd->GetHWND());
  EXPECT_EQ(wnd->page_url(), service().https() + "/oauth/goto/tovu/tovu/MN-window");
  EXPECT_EQ(Text(wnd.get(), "showTime"), "121秒后二维码过期") << "one form from the start";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(wnd->GetNativeWindow())), "Tovu中心 登录")
      << "the user sees a title, the protocol finds the processor identifier";
  EXPECT_TRUE(Visible(wnd.get(), "gif_wx"));
  EXPECT_EQ(delegate_.traces, std::vector<std::string>{" Navigate url"});
  EXPECT_FLOAT_EQ(wnd->web_view()->GetZoom(), 1.16f);

  ASSERT_TRUE(RunUntil([&] { return wnd->page_ready(); })) << "the page calls OnCanShow";
  EXPECT_EQ(Text(wnd.get(), "showTime"), "121秒后二维码过期") << "121, not the skin's 120";
  EXPECT_FALSE(Visible(wnd.get(), "gif_wx"));
  EXPECT_TRUE(Visible(wnd.get(), "web_wx"));
  ASSERT_TRUE(RunUntil([&] { return Text(wnd.get(), "showTime") == "120秒后二维码过期"; }));

  // Expiry, as the last tick delivers it.
  wnd->SendMsg(kLoginTickMessage, 0);
  EXPECT_EQ(Text(wnd.get(), "showTime"), "二维码已过期，刷新页面获取新二维码");
  EXPECT_TRUE(Visible(wnd.get(), "ShowRCode"));

  const int tickets = service().TicketCount();
  ASSERT_TRUE(tovu::uikit::testing::ClickControl(*wnd, "ShowRCode"));
  EXPECT_EQ(wnd->seconds_left(), 121);
  EXPECT_EQ(Text(wnd.get(), "showTime"), "");
  EXPECT_FALSE(Visible(wnd.get(), "ShowRCode"));
  ASSERT_TRUE(RunUntil([&] { return service().TicketCount() > tickets; }))
      << "the page is loaded again: a new code";
  EXPECT_EQ(Utf16ToUtf8(wnd->web_view()->GetLastUrl()), wnd->page_url());
  ASSERT_TRUE(RunUntil([&] { return Text(wnd.get(), "showTime") == "120秒后二维码过期"; }))
      << "the countdown runs from 121 again";
  wnd->Close(0);
  RunUntil([] { return false; }, 100);
}

TEST_F(LoginWindowTest, PageTimeOutShowsTheExpiredCodeAndIsNoSuccess) {
  // The page's own deadline (2 s here) comes long before the window's.
  testing::ServiceProcess quick;
  quick.set_extra_args({"--login-timeout", "2"});
  std::string error;
  ASSERT_TRUE(quick.Start(testing::MakeScratchDir("quick"), &error)) << error;
  delegate_.traces.clear();
  std::unique_ptr<CLoginWnd> wnd = Open(quick.http());
  ASSERT_TRUE(RunUntil([&] { return Visible(wnd.get(), "ShowRCode"); }))
      << "the page's LogonTimeOut shows the refresh button";
  EXPECT_EQ(Text(wnd.get(), "showTime"), "二维码已过期，刷新页面获取新二维码");
  EXPECT_TRUE(wnd->IsVisible()) << "the window stays for a new code";
  EXPECT_EQ(delegate_.traces.back(), " time out");
  for (const std::string& t : delegate_.traces) EXPECT_NE(t, " parse error");
  EXPECT_TRUE(delegate_.sessions.empty());
  // The user gives up: the requester learns of no sign-in.
  taskkit::PostTaskToCurrentThread([&] { tovu::uikit::testing::ClickControl(*wnd, "close"); });
  EXPECT_EQ(wnd->ShowModal(), 0);
}


// The deployment's CA vouches only for what it signed: a service whose
// certificate another CA signed is not shown, whatever CA file is given.
TEST_F(LoginWindowTest, CertificateOfAnotherAuthorityIsRefused) {
  testing::ServiceProcess other;
  std::string error;
  ASSERT_TRUE(other.Start(testing::MakeScratchDir("other-service"), &error)) << error;
  ASSERT_NE(other.ca_file(), service().ca_file());
  const int tickets = other.TicketCount();
  LoginWndSettings s{other.https(), "MN-window", "cpu-id-test", kKey, service().ca_file(), false};
  auto wnd = std::make_unique<CLoginWnd>(s, &delegate_);
  ASSERT_TRUE(wnd->Create(0, "tovulogin", uikit::WS_VISIBLE | uikit::WS_POPUP));
  ASSERT_TRUE(RunUntil([&] { return Text(wnd.get(), "showTime") == kLoginUnreachableText; }, 60000));
  EXPECT_FALSE(wnd->page_ready());
  EXPECT_EQ(tickets, other.TicketCount()) << "the page was never fetched";
  wnd->Close(0);
  RunUntil([] { return false; }, 100);
}

// The page hands the session over: an http:// account host is never
// loaded unless the development switch is set.
TEST_F(LoginWindowTest, PlainHttpAccountHostIsRefusedUnlessTheSwitchIsSet) {
  const int tickets = service().TicketCount();
  {
    std::unique_ptr<CLoginWnd> refused = Open(service().http(), false);
    ASSERT_FALSE(delegate_.traces.empty());
    EXPECT_EQ(0u, delegate_.traces.back().find(" plain HTTP account host refused"))
        << delegate_.traces.back();
    EXPECT_EQ(Text(refused.get(), "showTime"), kLoginInsecureText) << "said, not an endless animation";
    EXPECT_FALSE(Visible(refused.get(), "gif_wx"));
    refused->Close(0);
  }
  std::unique_ptr<CLoginWnd> allowed = Open(service().http(), true);
  ASSERT_TRUE(RunUntil([&] { return service().TicketCount() > tickets; }));
  EXPECT_EQ(tickets + 1, service().TicketCount()) << "the refused window asked for no code";
  allowed->Close(0);
  RunUntil([] { return false; }, 100);
}

// Never an endless loading animation: a service that refuses the
// connection, or accepts and never answers, is said to be unreachable and
// the refresh button tries again.
TEST_F(LoginWindowTest, UnreachableServiceIsSaidWithARetry) {
  const int closed_port = tovu::testing::UnusedLoopbackPort();
  const tovu::testing::SilentLoopbackListener silent;
  const int silent_port = silent.port();
  ASSERT_NE(closed_port, 0);
  ASSERT_NE(silent_port, 0);
  for (const int port : {closed_port, silent_port}) {
    SCOPED_TRACE(port == closed_port ? "connection refused" : "no answer");
    std::unique_ptr<CLoginWnd> wnd = Open("https://127.0.0.1:" + std::to_string(port), false);
    ASSERT_TRUE(RunUntil([&] { return Text(wnd.get(), "showTime") == kLoginUnreachableText; },
                         (kLoginPageWaitSeconds + 30) * 1000));
    EXPECT_TRUE(Visible(wnd.get(), "ShowRCode"));
    EXPECT_FALSE(Visible(wnd.get(), "gif_wx"));
    ASSERT_TRUE(tovu::uikit::testing::ClickControl(*wnd, "ShowRCode"));
    EXPECT_EQ(Text(wnd.get(), "showTime"), "");
    EXPECT_TRUE(Visible(wnd.get(), "gif_wx")) << "loading again";
    if (port == closed_port) {
      ASSERT_TRUE(RunUntil([&] { return Text(wnd.get(), "showTime") == kLoginUnreachableText; }))
          << "the retry fails the same way";
    }
    wnd->Close(0);
    RunUntil([] { return false; }, 100);
  }
}

TEST_F(LoginWindowTest, PageResultsTraceStoreAndOnlyASignInEndsWithOne) {
  struct Case {
    const char* name;
    std::string text;
    const char* last_trace;
    const char* stored_user;  // null: nothing stored
    int result;
  } cases[] = {
      {"signed in as user 0", R"({"code":200,"data":{"jwt":"tok","id":0}})", " login succeed", "0", 1},
      {"code 500", R"({"code":500,"data":{"jwt":"tok","id":3}})", " parse value error", nullptr, 0},
      {"null data", R"({"code":200,"data":null})", " parse value error", nullptr, 0},
      {"not JSON", "garbage", " parse error", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.traces.clear();
    delegate_.sessions.clear();
    delegate_.events.clear();
    // about:blank is enough here: the result arrives as the page would post it.
    std::unique_ptr<CLoginWnd> wnd = Open("http://127.0.0.1:9");
    const uikit::Hwnd hwnd = wnd->GetHWND();
    taskkit::PostTaskToCurrentThread([hwnd, text = c.text] {
      platform::PostMsg(hwnd, kLoginPageResultMessage, 0,
                        reinterpret_cast<platform::LPARAM>(new std::string(text)));
    });
    EXPECT_EQ(wnd->ShowModal(), c.result);
    ASSERT_GE(delegate_.traces.size(), 2u);
    EXPECT_EQ(delegate_.traces[1], " WEBUI_INFO");
    EXPECT_EQ(delegate_.traces.back(), c.last_trace);
    if (c.stored_user) {
      ASSERT_EQ(delegate_.sessions.size(), 1u);
      EXPECT_EQ(delegate_.sessions[0].user_id, c.stored_user);
      EXPECT_EQ(delegate_.sessions[0].jwt, "tok");
      EXPECT_EQ(delegate_.events, std::vector<std::u16string>{u"tovu/evt21"});
    } else {
      EXPECT_TRUE(delegate_.sessions.empty());
      EXPECT_TRUE(delegate_.events.empty());
    }
  }
}

TEST_F(LoginWindowTest, CloseButtonReportsAndReplacementAnswersTheRequester) {
  std::unique_ptr<CLoginWnd> wnd = Open("http://127.0.0.1:9");
  taskkit::PostTaskToCurrentThread([&] { tovu::uikit::testing::ClickControl(*wnd, "close"); });
  EXPECT_EQ(wnd->ShowModal(), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(delegate_.mu);
    return !delegate_.events.empty();
  }));
  EXPECT_EQ(delegate_.events[0], u"tovu/evt22");

  std::unique_ptr<CLoginWnd> second = Open("http://127.0.0.1:9");
  const uikit::Hwnd hwnd = second->GetHWND();
  // The service's worker sends it; from another thread of this process.
  std::thread([hwnd] {
    platform::LRESULT r = 0;
    platform::SendMsgTimeout(hwnd, kLoginReplacedMessage, 0, 0, 5000, &r);
  }).detach();
  EXPECT_EQ(second->ShowModal(), -1);
  EXPECT_EQ(delegate_.replaced, 1);
}

// The closed window takes its page along: the service waits for the next
// request without any engine process.
TEST_F(LoginWindowTest, AClosedWindowLeavesNoEngineProcess) {
  using tovu::testing::CountChildProcesses;
  std::unique_ptr<CLoginWnd> wnd = Open(service().https(), false);
  ASSERT_TRUE(RunUntil([&] { return wnd->page_ready(); }));
  ASSERT_GT(CountChildProcesses(tovu::testing::kEngineWebProcess), 0);
  ASSERT_GT(CountChildProcesses(tovu::testing::kEngineNetworkProcess), 0);
  taskkit::PostTaskToCurrentThread([&] { tovu::uikit::testing::ClickControl(*wnd, "close"); });
  EXPECT_EQ(wnd->ShowModal(), 0);
  wnd.reset();
  EXPECT_TRUE(RunUntil([] {
    return CountChildProcesses(tovu::testing::kEngineWebProcess) == 0 &&
           CountChildProcesses(tovu::testing::kEngineNetworkProcess) == 0;
  })) << CountChildProcesses(tovu::testing::kEngineWebProcess) << " web, "
      << CountChildProcesses(tovu::testing::kEngineNetworkProcess) << " network";
}

// ---- real processes --------------------------------------------------------------------

class LoginProcessTest : public LoginWindowTest {
 protected:
  void SetUp() override {
    folder_ = testing::MakeScratchDir("inst");
    for (const auto& [from, name] : std::vector<std::pair<std::string, std::string>>{
             {TOVU_BRISVANE, "Brisvane.exe"},
             {TOVU_LOGON, "Logon.exe"},
             {TOVU_PLEXINFO, "Plexinfo.dll"},
             {TOVU_NETSLING, "Netsling.dll"},
             {NODE_DLL_PATH, "node.dll"}}) {
      testing::CopyExecutable(from, folder_ + "/" + name);
    }
    // Every host is HTTPS with the test CA, the sign-in page's too.
    ASSERT_TRUE(WriteFile(folder_ + "/deploy.ini", "[hosts]\nweb=" + service().https() +
                                                       "\naccount=" + service().https() +
                                                       "\nstats=" + service().https() +
                                                       "\n[tls]\nca_file=" + service().ca_file() + "\n"));
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::kCurrentUser, "Software\\TOVUINFO",
                                      "InstallPath", platform::RegValue::Sz(folder_ + "/")));
    processor_id_ = platform::ProcessorIdentifier();
    // The service's own output goes to a file, to be searched for secrets.
    output_ = folder_ + "/service-output.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int file = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 1);
    dup2(file, 2);
    std::optional<platform::Process> p = platform::StartProgram(
        folder_ + "/Brisvane.exe", MakeLaunchCode(kDefaultLaunchKey, LaunchCodeNow()));
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(file);
    close(saved_out);
    close(saved_err);
    ASSERT_TRUE(p);
    service_pid_ = p->pid();
    ASSERT_TRUE(WaitFor([&] { return platform::FindMsgWindow(kServiceClass, processor_id_) != 0; }));
  }
  void TearDown() override {
    platform::TerminateProcessesIn(folder_, "Brisvane.exe", 200);
    WaitFor([&] { return platform::FindMsgWindow(kServiceClass, processor_id_) == 0; });
  }

  struct Client {
    platform::Process process;
    std::string output;
    bool Has(const std::string& line) const {
      for (const std::string& l : testing::SplitLines(ReadFile(output))) {
        if (l == line) return true;
      }
      return false;
    }
    int Count(const std::string& prefix) const {
      int n = 0;
      for (const std::string& l : testing::SplitLines(ReadFile(output))) n += l.rfind(prefix, 0) == 0;
      return n;
    }
  };

  Client RunClient(const std::vector<std::string>& commands) {
    static int counter = 0;
    Client c;
    c.output = testing::SandboxRoot() + "/login-client-" + std::to_string(counter++) + ".txt";
    std::vector<std::string> args = {folder_ + "/Plexinfo.dll", "tool", "0", c.output};
    args.insert(args.end(), commands.begin(), commands.end());
    std::optional<platform::Process> p =
        platform::StartProgram(TOVU_PLEXINFO_CLIENT, platform::JoinCommandLine(args));
    EXPECT_TRUE(p);
    if (p) c.process = std::move(*p);
    return c;
  }

  platform::Hwnd LoginWindow() { return platform::FindMsgWindow(kLoginWindowClass, processor_id_); }

  // The running sign-in programs of this installation.
  std::vector<int> LogonChildren() { return platform::FindProcessesIn(folder_, "Logon.exe"); }

  // Whether |pid| has the toolkit or the web engine mapped.
  static bool MapsToolkit(int pid) {
    const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
    EXPECT_FALSE(maps.empty()) << pid;
    for (const char* library : {"libgtk-3.so", "libwebkit2gtk-", "libjavascriptcoregtk-"}) {
      if (maps.find(library) != std::string::npos) return true;
    }
    return false;
  }

  std::string folder_;
  int service_pid_ = 0;
  std::string processor_id_;
  std::string output_;
};

TEST_F(LoginProcessTest, ScanConfirmationSignsInAndStoresTheSession) {
  const int tickets = service().TicketCount();
  Client client = RunClient({"login:A:evt-", "wait-line:login-cb A 0 1 evt-"});
  ASSERT_TRUE(WaitFor([&] { return LoginWindow() != 0; })) << "the sign-in window appears";
  ASSERT_TRUE(WaitFor([&] { return service().TicketCount() > tickets; }))
      << "the QR page was loaded from the account host";
  const std::optional<std::string> mn = ReadMachineNumber();
  ASSERT_TRUE(mn && !mn->empty());
  EXPECT_EQ(service().NewestTicket().machine, *mn) << "the page of this machine";
  if (const char* shot = std::getenv("TOVU_LOGIN_SCREENSHOT")) {
    // Lets the page paint, then photographs the screen (docs only).
    WaitFor([] { return false; }, 3000);
    std::system(("import -window root " + std::string(shot)).c_str());
  }
  const std::string ticket = service().NewestTicket().ticket;
  ASSERT_FALSE(ticket.empty());
  ASSERT_EQ(service().ConfirmSignIn(ticket), 200);

  ASSERT_EQ(client.process.Wait(90000), 0);
  EXPECT_TRUE(client.Has("login-cb A 0 1 evt-")) << "result 1 with the request's text";
  EXPECT_TRUE(WaitFor([&] { return LoginWindow() == 0; })) << "the window closed";

  const std::string ini = folder_ + "/main.ini";
  const std::u16string jwt = GetProfileString(u"UserInfo", u"jwt", u"", ini);
  const std::u16string user = GetProfileString(u"UserInfo", u"userid", u"", ini);
  EXPECT_FALSE(jwt.empty());
  EXPECT_FALSE(user.empty());
  const std::string xml = ReadFile(folder_ + "/main.xml");
  EXPECT_NE(xml.find(Utf16ToUtf8(jwt)), std::string::npos);
  for (const std::string& file : {ini, folder_ + "/main.xml"}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  // One key per second: the last line of that second stays.
  const std::string trace = ReadFile(folder_ + "/log.ini");
  EXPECT_NE(trace.find("[login]"), std::string::npos);
  EXPECT_NE(trace.find(" login succeed"), std::string::npos);
  EXPECT_EQ(trace.find(Utf16ToUtf8(jwt)), std::string::npos) << "no token in the trace";
  EXPECT_EQ(ReadFile(output_).find(Utf16ToUtf8(jwt)), std::string::npos)
      << "no token in the service's output";

  Client after = RunClient({"islogin"});
  ASSERT_EQ(after.process.Wait(90000), 0);
  EXPECT_TRUE(after.Has("islogin 1"));
  EXPECT_TRUE(WaitFor([&] { return LogonChildren().empty(); })) << "the window's program ended";
  EXPECT_FALSE(MapsToolkit(service_pid_)) << "the service is back at its idle size";

  // The next window's program, while the service holds the session: the
  // secrets reach it over the channel only.
  Client again = RunClient({"login:A:again", "wait-line:login-cb A 0 0 again"});
  ASSERT_TRUE(WaitFor([&] { return LoginWindow() != 0 && LogonChildren().size() == 1; }));
  const std::string child = "/proc/" + std::to_string(LogonChildren()[0]);
  const std::string cmdline = ReadFile(child + "/cmdline");
  const std::string environment = ReadFile(child + "/environ");
  ASSERT_FALSE(cmdline.empty());
  ASSERT_FALSE(environment.empty());
  for (const std::string& secret : {Utf16ToUtf8(jwt), kKey}) {
    EXPECT_EQ(cmdline.find(secret), std::string::npos);
    EXPECT_EQ(environment.find(secret), std::string::npos);
  }
  ASSERT_TRUE(platform::PostMsg(LoginWindow(), platform::kWmClose, 0, 0));
  ASSERT_EQ(again.process.Wait(90000), 0);
}

// The toolkit and the web engine live in the window's program: the service
// never maps them, and the program ends with the window.
TEST_F(LoginProcessTest, WindowsProgramEndsWithItAndTheServiceNeverMapsTheToolkit) {
  Client client = RunClient({"login:A:evt", "wait-line:login-cb A 0 0 evt"});
  ASSERT_TRUE(WaitFor([&] { return LoginWindow() != 0 && LogonChildren().size() == 1; }));
  const int child = LogonChildren()[0];
  EXPECT_TRUE(MapsToolkit(child)) << "the check sees the toolkit where it is";
  EXPECT_FALSE(MapsToolkit(service_pid_)) << "not even while the window is open";
  ASSERT_TRUE(platform::PostMsg(LoginWindow(), platform::kWmClose, 0, 0));
  ASSERT_EQ(client.process.Wait(90000), 0);
  EXPECT_TRUE(client.Has("login-cb A 0 0 evt"));
  EXPECT_TRUE(WaitFor([&] { return !platform::IsProcessRunning(child); }));
  EXPECT_FALSE(MapsToolkit(service_pid_));
}

// A window's program that dies is a window that ended without a sign-in,
// and the service opens a new one for the next request.
TEST_F(LoginProcessTest, KilledWindowProgramIsAnsweredZeroAndANewOneFollows) {
  Client client = RunClient({"login:A:one", "wait-line:login-cb A 0 0 one", "login:B:two",
                             "wait-line:login-cb B 0 0 two"});
  ASSERT_TRUE(WaitFor([&] { return LoginWindow() != 0 && LogonChildren().size() == 1; }));
  const int first = LogonChildren()[0];
  ASSERT_EQ(0, kill(first, SIGKILL));
  ASSERT_TRUE(WaitFor([&] { return client.Has("login-cb A 0 0 one"); }))
      << "the requester is answered as for a closed window";
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<int> now = LogonChildren();
    return LoginWindow() != 0 && now.size() == 1 && now[0] != first;
  })) << "the next request opens a new window";
  ASSERT_TRUE(platform::PostMsg(LoginWindow(), platform::kWmClose, 0, 0));
  ASSERT_EQ(client.process.Wait(90000), 0);
  EXPECT_EQ(client.Count("login-cb"), 2);
}

// The toolkit windows on the display (no window manager under Xvfb: the
// root's children) that are shown and carry |title|.
std::vector<Window> ShownWindowsTitled(const std::string& title) {
  Display* display = gdk_x11_get_default_xdisplay();
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], name, 0, 256, False, utf8, &type, &format, &items,
                           &rest, &data) == Success &&
        data && std::string(reinterpret_cast<char*>(data), items) == title)
      out.push_back(children[i]);
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return out;
}

constexpr char kLoginTitle[] = "Tovu中心 登录";

// 30 sign-in requests in a row: one window, each earlier requester answered
// as replaced, the last one when the window ends.
TEST_F(LoginProcessTest, ManyRequestsLeaveOneWindow) {
  std::vector<std::string> commands;
  for (int i = 1; i <= 30; ++i) commands.push_back("login:A:r" + std::to_string(i));
  commands.push_back("wait-line:login-cb A 0 0 r30");
  Client client = RunClient(commands);
  ASSERT_TRUE(WaitFor([&] { return client.Count("login-cb A 0 0 ") >= 29; }))
      << "every replaced requester is answered";
  ASSERT_TRUE(WaitFor([&] { return LoginWindow() != 0; }));
  ASSERT_TRUE(WaitFor([&] { return ShownWindowsTitled(kLoginTitle).size() == 1; }));
  // Still one a moment later (no window was only late to appear).
  WaitFor([] { return false; }, 1500);
  EXPECT_EQ(ShownWindowsTitled(kLoginTitle).size(), 1u);
  ASSERT_TRUE(platform::PostMsg(LoginWindow(), platform::kWmClose, 0, 0));
  ASSERT_EQ(client.process.Wait(90000), 0);
  EXPECT_TRUE(client.Has("login-cb A 0 0 r30")) << "the last request gets the window's end";
  EXPECT_EQ(client.Count("login-cb"), 30) << "one answer per request";
  EXPECT_TRUE(WaitFor([&] { return ShownWindowsTitled(kLoginTitle).empty(); }));
}

// A host window standing in for the hub's; counts the clicks on its
// buttons.
class HostWindow : public uikit::WindowImplBase {
 public:
  int clicks = 0;

 protected:
  std::string GetWindowClassName() const override { return "TestHost"; }
  std::string GetSkinFile() override { return "Logon.xml"; }
  void Notify(uikit::TNotifyUI& msg) override {
    if (msg.sType == "click") ++clicks;
  }
};

// The sign-in window belongs to the requester's window: transient for it,
// the host refuses clicks while it is up, and it ends with the host.
TEST_F(LoginProcessTest, SignInWindowIsModalToItsHostAndEndsWithIt) {
  auto host = std::make_unique<HostWindow>();
  ASSERT_TRUE(host->Create(0, "host", uikit::WS_VISIBLE | uikit::WS_POPUP));
  ASSERT_TRUE(RunUntil([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(host->GetNativeWindow()));
  }));
  Client client = RunClient({"host:" + std::to_string(host->GetHWND()), "login:A:evt",
                             "wait-line:login-cb A 0 0 evt"});
  ASSERT_TRUE(RunUntil([&] { return LoginWindow() != 0 && host->modal_peer() == LoginWindow(); }))
      << "the sign-in window tells its host";
  std::vector<Window> shown;
  ASSERT_TRUE(RunUntil([&] { return (shown = ShownWindowsTitled(kLoginTitle)).size() == 1; }));
  Window transient_for = 0;
  ASSERT_TRUE(XGetTransientForHint(gdk_x11_get_default_xdisplay(), shown[0], &transient_for));
  EXPECT_EQ(transient_for,
            GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(host->GetNativeWindow()))));

  // A click on the host goes nowhere while the window is up.
  // The press as the display delivers it, through the toolkit's dispatch.
  auto click = [&] {
    GtkWidget* button = GTK_WIDGET(host->FindControl("close")->GetNativeWidget());
    GdkWindow* g = gtk_button_get_event_window(GTK_BUTTON(button));
    ASSERT_NE(g, nullptr);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(g));
      event->button.x = gtk_widget_get_allocated_width(button) / 2;
      event->button.y = gtk_widget_get_allocated_height(button) / 2;
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(
          event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(g))));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    RunUntil([] { return false; }, 500);
  };
  click();
  EXPECT_EQ(host->clicks, 0) << "the host refused the click";
  EXPECT_EQ(LoginWindow(), host->modal_peer()) << "and raised the sign-in window";

  // The host goes (the hub ended): the sign-in window ends too.
  host.reset();
  ASSERT_TRUE(WaitFor([&] { return LoginWindow() == 0; })) << "the window outlived its host";
  ASSERT_EQ(client.process.Wait(90000), 0);
  EXPECT_TRUE(client.Has("login-cb A 0 0 evt"));

  // A host whose sign-in window has ended takes clicks again.
  auto again = std::make_unique<HostWindow>();
  ASSERT_TRUE(again->Create(0, "host", uikit::WS_VISIBLE | uikit::WS_POPUP));
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(again->GetNativeWindow())); }));
  host = std::move(again);
  click();
  EXPECT_EQ(host->clicks, 1) << "the click reaches a window nothing is modal to";
}

// One client: a template sign-in ("7"), then a plain one with no text.
// The replaced template request gets the short answer, the plain one the
// window's end; neither callback runs for the other's answer.
TEST_F(LoginProcessTest, EachOfOneClientsRequestsGetsItsOwnAnswer) {
  Client client = RunClient({"login:A:7", "sleep:2000", "login:B:", "wait-line:login-cb B 0 0 "});
  ASSERT_TRUE(WaitFor([&] { return client.Has("login-cb A 0 0 "); }))
      << "the replaced template request is answered";
  WaitFor([] { return false; }, 500);
  EXPECT_EQ(client.Count("login-cb B"), 0) << "the plain request's window is still open";
  ASSERT_TRUE(WaitFor([&] { return LoginWindow() != 0; }));
  ASSERT_TRUE(platform::PostMsg(LoginWindow(), platform::kWmClose, 0, 0));
  ASSERT_EQ(client.process.Wait(90000), 0);
  EXPECT_EQ(client.Count("login-cb A"), 1);
  EXPECT_EQ(client.Count("login-cb B"), 1);
}

TEST_F(LoginProcessTest, SecondRequestTakesOverTheOpenWindow) {
  // The first requester stays until the end, to see any second answer.
  Client first = RunClient({"login:A:first", "wait-line:login-cb A 0 0 ", "sleep:120000"});
  ASSERT_TRUE(WaitFor([&] { return LoginWindow() != 0; }));
  const platform::Hwnd first_window = LoginWindow();
  Client second = RunClient({"login:B:second", "wait-line:login-cb B 0 0 second"});
  ASSERT_TRUE(WaitFor([&] { return first.Has("login-cb A 0 0 "); }))
      << "result 0 in a 20-byte record: no text";
  WaitFor([] { return false; }, 1000);
  EXPECT_EQ(LoginWindow(), first_window) << "the open window serves the newer request";

  // Closing the window answers only the second requester.
  ASSERT_TRUE(platform::PostMsg(LoginWindow(), platform::kWmClose, 0, 0));
  ASSERT_EQ(second.process.Wait(90000), 0);
  EXPECT_TRUE(second.Has("login-cb B 0 0 second"));
  EXPECT_EQ(first.Count("login-cb"), 1) << "the replaced requester gets no second answer";
  first.process.Kill();
}

}  // namespace
}  // namespace tovu::account

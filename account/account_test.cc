// The account service and Plexinfo.dll as real processes: Brisvane.exe (and
// Brisvane2.exe) started from a scratch installation folder with a launch
// code, the web service behind them, and test clients that load
// Plexinfo.dll by name (plugin_support/testing/plexinfo_client.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account/account_service.h"
#include "account/logon_channel.h"
#include "account/session_store.h"
#include "common/deploy_settings.h"
#include "common/ini_profile.h"
#include "common/launch_code.h"
#include "common/text.h"
#include "platform/cpuinfo.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "plugin_support/account_records.h"
#include "service/sqlite_store.h"
#include "tests/support/hermetic.h"
#include "tests/support/unprivileged.h"
#include "tests/support/service_process.h"
#include "tests/support/service_suite.h"

namespace tovu::account {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WaitFor;
using testing::WriteFile;

// Each case feeds one reply body through the parse: it must be a JSON object whose "code" is
// missing, null or the integer 200. A string "200" is not an integer, so it keeps the session, and
// an empty body (what a failed request delivers) keeps it too.
TEST(LogoutReplyTest, SignsOutOnlyOnSuccessOrWithoutCode) {
  struct Case {
    const char* name;
    const char* body;
    bool signs_out;
  } cases[] = {
      {"code 200", R"({"code":200,"msg":"ok"})", true},
      {"no code", R"({"msg":"bye"})", true},
      {"null code", R"({"code":null})", true},
      {"code 401", R"({"code":401,"msg":"invalid token"})", false},
      {"code as text", R"({"code":"200"})", false},
      {"not an object", "[1]", false},
      {"empty (no answer)", "", false},
      {"not JSON", "<html>", false},
  };
  // The case name goes into the failure message, so a failing case can be told apart from the
  // others in the table.
  for (const Case& c : cases) {
    EXPECT_EQ(LogoutReplySignsOut(c.body), c.signs_out) << c.name;
  }
}

// A fresh scratch folder has neither file, so the first Read yields no session; the rest writes,
// reads back and clears in that order.
TEST(SessionStoreTest, ReadsMainIniFirstThenTheXmlCopy) {
  const std::string folder = testing::MakeScratchDir("session");
  SessionStore store(folder);
  EXPECT_FALSE(store.Read().signed_in());

  // Only the XML copy exists here, and it holds two jwt elements; the check below expects their
  // values joined in document order, "ab" then "cd".
  ASSERT_TRUE(WriteFile(store.session_copy_file(),
                        "<?xml version=\"1.0\"?><Info><jwt info=\"ab\"/><jwt info=\"cd\"/>"
                        "<userid info=\"42\"/></Info>"));
  // The session written below replaces what came from the copy, so this second Read must return
  // the new token and user.
  Session s = store.Read();
  EXPECT_EQ(s.jwt, "abcd") << "every jwt element's value, concatenated";
  EXPECT_EQ(s.user_id, "42");

  ASSERT_TRUE(store.Write(Session{"token-1", "7"}));
  // Masking with perms::all drops the type bits, so the check compares only the permission bits
  // and expects owner read and write and nothing for group or others.
  EXPECT_EQ(fs::status(store.session_copy_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(store.settings_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Reading back after the write shows the stored token and user id win over the XML values seen
  // above.
  s = store.Read();
  EXPECT_EQ(s.jwt, "token-1");
  EXPECT_EQ(s.user_id, "7");

  // After Clear the copy is gone and Read finds no signed-in session in either file.
  ASSERT_TRUE(store.Clear());
  EXPECT_FALSE(fs::exists(store.session_copy_file()));
  EXPECT_FALSE(store.Read().signed_in());
}

// A main.ini that exists readable for everyone (from an earlier version, or
// made by hand) is private once a session is written into it.
TEST(SessionStoreTest, SessionWriteMakesAnExistingMainIniPrivate) {
  // The existing main.ini is made readable by group and others before any session is written into
  // it.
  const std::string folder = testing::MakeScratchDir("open-ini");
  SessionStore store(folder);
  ASSERT_TRUE(WriteFile(store.settings_file(), "[UserInfo]\njwt=\nuserid=\n"));
  fs::permissions(store.settings_file(), fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
  // The write must tighten the existing file to owner read and write, not only create new files
  // that way.
  ASSERT_TRUE(store.Write(Session{"token-2", "8"}));
  EXPECT_EQ(fs::status(store.settings_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The tightened file still holds the session just written.
  EXPECT_EQ(store.Read().jwt, "token-2");
}

// As an unprivileged user: root writes into a read-only folder anyway.
TEST(SessionStoreTest, UnwritableProgramFolderFallsBackToTheDataFolder) {
  // Each non-zero return inside the lambda marks a different failed step (10 to 13), so the single
  // expectation below names which check failed.
  const std::string base = testing::MakeUnprivilegedFolder("readonly");
  ASSERT_FALSE(base.empty());
  const int result = testing::RunAsUnprivileged([&] {
    const std::string folder = base + "/program";
    if (!platform::MakeFolders(folder, 0700)) return 10;
    // Read and execute only for the owner: the program folder cannot take a data file, so the data
    // folder must be chosen elsewhere.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string chosen = ChooseDataFolder(folder);
    // Write permission is restored before the checks, so the folder can be cleaned up and the
    // second choice below sees a writable folder.
    fs::permissions(folder, fs::perms::owner_all);
    // The fallback is expected under XDG_DATA_HOME with a fixed subpath, created with owner-only
    // permissions.
    if (chosen != std::string(std::getenv("XDG_DATA_HOME")) + "/TovuSoft/TOVU") return 11;
    if ((fs::status(chosen).permissions() & fs::perms::all) != fs::perms::owner_all) return 12;
    // With the program folder writable again, it is chosen itself.
    return ChooseDataFolder(folder) == folder ? 0 : 13;
  });
  EXPECT_EQ(result, 0);
}

// One message of each kind goes through encode, decode and encode again; the start message carries
// quotes in the machine number, the largest 32-bit window value and non-ASCII text, which must all
// survive.
TEST(LogonMessageTest, EveryKindCrossesWhole) {
  using Kind = LogonMessage::Kind;
  LogonMessage start;
  start.kind = Kind::kStart;
  start.start = {"https://h:1", "MN \"1\"", "cpu", "key-16-chars-xyz", "/ca.pem", true, "/inst",
                 0xFFFFFFFFu, u"事件7"};
  LogonMessage take_over;
  take_over.kind = Kind::kTakeOver;
  take_over.window = 42;
  take_over.event_id = u"e";
  LogonMessage signed_in;
  signed_in.kind = Kind::kSignedIn;
  signed_in.session = {"a.b.c", "0"};
  LogonMessage event;
  event.kind = Kind::kEvent;
  event.source_id = u"tovu";
  event.event_id = u"e21";
  LogonMessage trace;
  trace.kind = Kind::kTrace;
  trace.text = " WEBUI_INFO";
  LogonMessage replaced;
  replaced.kind = Kind::kReplaced;
  replaced.window = 7;
  LogonMessage result;
  result.kind = Kind::kResult;
  result.result = -1;
  for (const LogonMessage& m : {start, take_over, signed_in, event, trace, replaced, result}) {
    const std::string text = EncodeLogonMessage(m);
    SCOPED_TRACE(text);
    const std::optional<LogonMessage> back = DecodeLogonMessage(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, m.kind);
    // The kinds before kOpen go from the service to the program; from_program() holds only from
    // kOpen on, and the service drops any program message for which it is false.
    EXPECT_EQ(back->from_program(), m.kind >= Kind::kOpen);
    // Re-encoding the decoded message must give the very same text, so no field is dropped or
    // altered in transit.
    EXPECT_EQ(EncodeLogonMessage(*back), text) << "nothing lost on the way";
  }
  const LogonStart s = DecodeLogonMessage(EncodeLogonMessage(start))->start;
  EXPECT_EQ(s.machine_number, "MN \"1\"");
  EXPECT_EQ(s.host_window, 0xFFFFFFFFu);
  EXPECT_TRUE(s.allow_plain_http);
  EXPECT_EQ(s.event_id, u"事件7");
  EXPECT_EQ(DecodeLogonMessage(EncodeLogonMessage(signed_in))->session.jwt, "a.b.c");
}

// Each text must be refused as a whole: wrong JSON types, an unknown type, a result value of 2,
// window values outside the unsigned 32-bit range (-1 and 4294967296), a message missing required
// fields, and two objects in one text.
TEST(LogonMessageTest, TextThatIsNoMessageIsRefused) {
  for (const char* text : {"", "not json", "[]", R"({"type":7})", R"({"type":"nope"})",
                           R"({"type":"result","result":2})", R"({"type":"result","result":"1"})",
                           R"({"type":"open"})", R"({"type":"open","window":-1})",
                           R"({"type":"open","window":4294967296})",
                           R"({"type":"trace","text":5})", R"({"type":"signed_in","jwt":"t"})",
                           R"({"type":"start","account_host":"https://h"})",
                           R"({"type":"quit"} {"type":"quit"})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeLogonMessage(text));
  }
}

// ---- real processes -------------------------------------------------------------------

class AccountProcessTest : public testing::ServiceSuite<AccountProcessTest> {
 protected:
  // Each test gets its own installation folder with both service builds, Plexinfo.dll and
  // Netsling.dll copied in.
  void SetUp() override {
    // Without a display a sign-in request ends at once with result 0; the
    // sign-in window itself is tested in login_window_test.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    folder_ = testing::MakeScratchDir("inst");
    for (const auto& [from, name] : std::vector<std::pair<std::string, std::string>>{
             {TOVU_BRISVANE, "Brisvane.exe"},
             {TOVU_BRISVANE2, "Brisvane2.exe"},
             {TOVU_PLEXINFO, "Plexinfo.dll"},
             {TOVU_NETSLING, "Netsling.dll"}}) {
      testing::CopyExecutable(from, folder_ + "/" + name);
    }
    // All hosts point at the test web service over https, with its CA file, so account requests
    // pass the https check.
    WriteDeploy(folder_, service().https());
    // The install path in the registry ends with a slash.
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::kCurrentUser, "Software\\TOVUINFO",
                                      "InstallPath", platform::RegValue::Sz(folder_ + "/")));
    // The service window is named by the processor identifier, so lookups below need the same
    // value.
    processor_id_ = platform::ProcessorIdentifier();
  }

  // Both builds are ended, then the test waits until neither window exists, so the next test
  // cannot find a window left over from this one.
  void TearDown() override {
    for (const char* name : {"Brisvane.exe", "Brisvane2.exe"}) {
      platform::TerminateProcessesIn(folder_, name, 200);
    }
    WaitFor([&] { return !ServiceWindow(false) && !ServiceWindow(true); });
  }

  void WriteDeploy(const std::string& folder, const std::string& host) {
    ASSERT_TRUE(WriteFile(folder + "/deploy.ini", "[hosts]\nweb=" + host + "\naccount=" + host +
                                                      "\nstats=" + host + "\n[tls]\nca_file=" +
                                                      service().ca_file() + "\n"));
  }

  // Same class and name the service uses when it creates its window: the administrator class for
  // the second build, the plain class otherwise.
  platform::Hwnd ServiceWindow(bool admin) {
    return platform::FindMsgWindow(admin ? kAdminServiceClass : kServiceClass, processor_id_);
  }

  // Starts the service with a launch code made |age| seconds ago (nullopt:
  // no argument at all).
  std::optional<platform::Process> StartService(std::optional<int> age, bool admin = false) {
    // The administrator flag picks the second build.
    const std::string program = folder_ + (admin ? "/Brisvane2.exe" : "/Brisvane.exe");
    // A positive age dates the code in the past and a negative one in the future; with no age the
    // program gets an empty argument.
    const std::string code =
        age ? MakeLaunchCode(kDefaultLaunchKey, LaunchCodeNow() - *age) : std::string();
    return platform::StartProgram(program, code);
  }

  // EXPECT rather than ASSERT, so a failed start returns 0; callers assert that the window is
  // non-zero.
  platform::Hwnd StartAndWait(bool admin = false) {
    std::optional<platform::Process> p = StartService(0, admin);
    EXPECT_TRUE(p);
    platform::Hwnd hwnd = 0;
    EXPECT_TRUE(WaitFor([&] { return (hwnd = ServiceWindow(admin)) != 0; }));
    return hwnd;
  }

  struct Client {
    platform::Process process;
    std::string output;
    std::vector<std::string> Lines() const { return testing::SplitLines(ReadFile(output)); }
    bool Has(const std::string& line) const {
      for (const std::string& l : Lines()) {
        if (l == line) return true;
      }
      return false;
    }
    // Up to 90 seconds, and only exit code 0 counts as finished.
    bool Finish() { return process.Wait(90000) == 0; }
  };

  // Each client writes to its own output file, numbered by a counter shared by all tests in the
  // process; its arguments are the Plexinfo.dll path, the plugin name, the administrator flag as
  // "1" or "0", the output file, then the commands in order.
  Client RunClient(const std::string& plugin, bool admin, const std::vector<std::string>& commands,
                   const std::string& folder = {}) {
    static int counter = 0;
    Client c;
    c.output = testing::SandboxRoot() + "/client-" + std::to_string(counter++) + ".txt";
    std::vector<std::string> args = {(folder.empty() ? folder_ : folder) + "/Plexinfo.dll", plugin,
                                     admin ? "1" : "0", c.output};
    args.insert(args.end(), commands.begin(), commands.end());
    std::optional<platform::Process> p =
        platform::StartProgram(TOVU_PLEXINFO_CLIENT, platform::JoinCommandLine(args));
    EXPECT_TRUE(p);
    if (p) c.process = std::move(*p);
    return c;
  }

  // A session the web service knows: user for |mn| with |password|.
  std::pair<std::string, std::string> MakeWebSession(const std::string& password) {
    // The user is keyed by "mn-" plus the installation folder, so each test's folder gets its own
    // user.
    service::SqliteStore store;
    EXPECT_TRUE(store.Open(service().database()));
    std::optional<service::User> user = store.FindOrCreateUser("mn-" + folder_);
    EXPECT_TRUE(user);
    // The token is built from the user id; the pair returned is the token and the user id as text.
    const std::string jwt = "jwt-" + std::to_string(user->id) + "-secret";
    EXPECT_TRUE(store.AddSession(jwt, user->id));
    EXPECT_TRUE(store.SetClientPassword(user->id, password));
    return {jwt, std::to_string(user->id)};
  }

  // Reads the web service's database directly, so a test can see what a request stored there;
  // nullopt when the database or the user is missing.
  std::optional<std::string> WebClientPassword(const std::string& user_id) {
    service::SqliteStore store;
    if (!store.Open(service().database())) return std::nullopt;
    std::optional<service::User> user = store.UserById(std::stoll(user_id));
    if (!user) return std::nullopt;
    return user->client_password;
  }

  bool WebSessionValid(const std::string& jwt) {
    service::SqliteStore store;
    return store.Open(service().database()) && store.SessionUser(jwt).has_value();
  }

  std::string folder_;
  std::string processor_id_;
};


// Each case starts the service with a code of the given age and checks whether its window appears.
TEST_F(AccountProcessTest, LaunchCodeDecidesWhetherTheServiceRuns) {
  // The exact 20/21-second edge is checked on the launch code itself
  // (common/launch_code_test.cc); a process start adds a moment of its own.
  struct Case {
    const char* name;
    std::optional<int> age;
    bool runs;
  } cases[] = {
      // Refused ones first: they must leave no log behind.
      {"no argument", std::nullopt, false},
      {"22 seconds old", 22, false},
      {"an hour ahead", -3600, false},
      {"fresh", 0, true},
      {"18 seconds old", 18, true},
      {"5 minutes ahead", -300, true},
  };
  // A start without a valid code writes nothing.
  std::remove((folder_ + "/log.ini").c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<platform::Process> p = StartService(c.age);
    ASSERT_TRUE(p);
    if (c.runs) {
      platform::Hwnd hwnd = 0;
      ASSERT_TRUE(WaitFor([&] { return (hwnd = ServiceWindow(false)) != 0; }));
      // kWmClose makes the service destroy its window and run its close callback, and the process
      // is then expected to exit with 0.
      ASSERT_TRUE(platform::PostMsg(hwnd, platform::kWmClose, 0, 0));
    }
    // Refused starts also exit with 0, just without a window.
    EXPECT_EQ(p->Wait(30000), 0);
    EXPECT_EQ(ServiceWindow(false), 0u);
    if (!c.runs) {
      EXPECT_FALSE(fs::exists(folder_ + "/log.ini"));
    }
  }
  // The trace holds entries from the starts that ran, "initwindow" among them.
  const std::string trace = ReadFile(folder_ + "/log.ini");
  EXPECT_NE(trace.find("[start]"), std::string::npos);
  EXPECT_NE(trace.find("initwindow"), std::string::npos);
  // The statistics library is not installed here: noted in the service's
  // own log.
  EXPECT_NE(ReadFile(folder_ + "/Log/Brisvane.log")
                .find("LoadLibraryA error: 126 " + folder_ + "/Tallyx.dll"),
            std::string::npos);
}

TEST_F(AccountProcessTest, NewestCopySurvivesAndAStartWithoutCodeTouchesNothing) {
  std::optional<platform::Process> first = StartService(0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitFor([&] { return ServiceWindow(false) != 0; }));
  // The second copy of the same build, started while the first runs, must end the first.
  std::optional<platform::Process> second = StartService(0);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->Wait(30000).has_value()) << "the older copy is ended";
  ASSERT_TRUE(WaitFor([&] { return ServiceWindow(false) != 0; }));

  // A start with no launch code must exit on its own and leave the running copy alone; Wait(500)
  // returning no value means that copy still runs.
  std::optional<platform::Process> bare = StartService(std::nullopt);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Wait(30000), 0);
  EXPECT_FALSE(second->Wait(500).has_value()) << "a start without a code ends nobody";
  // The trace records the number of running copies, here two.
  EXPECT_NE(ReadFile(folder_ + "/log.ini").find("=2"), std::string::npos)
      << "the number of running copies is traced";
}

// Two installations of one user: a start in one ends neither the other's
// service nor keeps its own guard from starting because the other's runs.
TEST_F(AccountProcessTest, AnotherInstallationsServiceAndGuardAreLeftAlone) {
  // A second installation folder with its own service and its own guard program.
  const std::string other = testing::MakeScratchDir("other-inst");
  testing::CopyExecutable(TOVU_BRISVANE, other + "/Brisvane.exe");
  WriteDeploy(other, service().https());
  for (const std::string& folder : {folder_, other})
    testing::CopyExecutable(TOVU_STAND_IN, folder + "/Sentrel.exe");

  std::optional<platform::Process> theirs = platform::StartProgram(
      other + "/Brisvane.exe", MakeLaunchCode(kDefaultLaunchKey, LaunchCodeNow()));
  ASSERT_TRUE(theirs);
  // The guard leaves a file named after it with ".args" once it has run, which shows the other
  // installation's guard started.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(other + "/Sentrel.exe.args"); }));
  ASSERT_TRUE(WaitFor([&] { return ServiceWindow(false) != 0; }));

  std::optional<platform::Process> mine = StartService(0);
  ASSERT_TRUE(mine);
  // Our guard must start even though the other installation's guard is running.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(folder_ + "/Sentrel.exe.args"); }))
      << "our guard starts although the other installation's runs";
  EXPECT_FALSE(theirs->Wait(1000).has_value()) << "the other installation's service runs on";
  EXPECT_FALSE(mine->Wait(0).has_value());

  // This test started processes in the other folder too, which TearDown does not end, so both
  // folders are cleaned here.
  for (const char* name : {"Brisvane.exe", "Sentrel.exe"}) {
    platform::TerminateProcessesIn(other, name, 200);
    platform::TerminateProcessesIn(folder_, name, 200);
  }
}

// A trace file of 1024 bytes is kept and one of 1025 bytes starts afresh; either way the new start
// adds an [Info] section.
TEST_F(AccountProcessTest, TraceFileAbove1024BytesStartsAfresh) {
  for (const auto& [size, kept] : {std::pair{1024, true}, std::pair{1025, false}}) {
    SCOPED_TRACE(size);
    const std::string head = "[old]\nmarker=";
    // The filler makes the file exactly the given size: the head is 13 bytes, so for 1024 it is
    // 1010 x's plus the final newline, 13 + 1010 + 1 = 1024.
    ASSERT_TRUE(WriteFile(folder_ + "/log.ini", head + std::string(size - head.size() - 1, 'x') + "\n"));
    ASSERT_EQ(fs::file_size(folder_ + "/log.ini"), static_cast<uintmax_t>(size));
    const platform::Hwnd hwnd = StartAndWait();
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(ReadFile(folder_ + "/log.ini").find("marker=") != std::string::npos, kept);
    EXPECT_NE(ReadFile(folder_ + "/log.ini").find("[Info]"), std::string::npos);
    // The service is ended inside the loop so that the next size starts a fresh service.
    TearDown();
  }
}

// The window's program is watched, never trusted to behave: whatever it
// does, the requester gets exactly one answer (stand-in programs here; the
// real one is in login_window_test).
TEST_F(AccountProcessTest, WindowProgramIsAnsweredByWhatItSaysOrZero) {
  // Each script is written over Logon.exe; the service runs it with a channel on descriptor 3 and
  // answers the request from what it says.
  struct Case {
    const char* name;
    const char* script;  // the channel is descriptor 3
    const char* result;
  } cases[] = {
      {"a result", R"(printf '{"type":"result","result":1}' >&3)", "1"},
      {"ends without a result", "exit 3", "0"},
      {"no message", R"(printf 'not a message' >&3; while read -r x <&3; do :; done)", "0"},
      {"the other side's message", R"(printf '{"type":"quit"}' >&3; while read -r x <&3; do :; done)",
       "0"},
  };
  // One service serves all cases, one after another.
  StartAndWait();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = folder_ + "/Logon.exe";
    ASSERT_TRUE(WriteFile(program, std::string("#!/bin/sh\n") + c.script + "\n"));
    fs::permissions(program, fs::perms::owner_all);
    // The client asks for sign-in "A" with text "x" and waits for the callback line that carries
    // the expected result.
    Client client = RunClient("tool", false, {"login:A:x", "wait-line:login-cb A 0 " +
                                                                std::string(c.result) + " x"});
    ASSERT_TRUE(client.Finish()) << ReadFile(client.output);
    EXPECT_TRUE(client.Has("login-cb A 0 " + std::string(c.result) + " x")) << ReadFile(client.output);
    const std::vector<std::string> lines = client.Lines();
    // Exactly one callback, whether the answer came from the program's result or from its end.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("login-cb", 0) == 0; }),
              1);
    // A program that idles on the channel must still be gone after the service closes its end or
    // kills it.
    EXPECT_TRUE(WaitFor([&] { return platform::FindProcessesIn(folder_, "Logon.exe").empty(); }))
        << "the program is gone";
  }
}

// The session is written into main.ini before the service starts, so Start reads it and fetches
// the account information, which brings the web's client password.
TEST_F(AccountProcessTest, EveryRequestAnsweredAndSignOutReachesTheWebService) {
  const auto [jwt, user_id] = MakeWebSession("from-web");
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"jwt", Utf8ToUtf16(jwt), folder_ + "/main.ini"));
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"userid", Utf8ToUtf16(user_id), folder_ + "/main.ini"));

  // This client exists before the service and keeps its answers after it.
  Client early = RunClient("cc", false,
                           {"islogin", "wait-service", "islogin", "wait-gone", "islogin"});
  ASSERT_TRUE(WaitFor([&] { return early.Has("islogin 0"); }));
  const platform::Hwnd service = StartAndWait();
  ASSERT_NE(service, 0u);

  // 77 bytes of text, checked to come back whole in the sign-in answer.
  const std::string text77(77, 't');
  // No Logon.exe is in this folder and there is no display, so each sign-in ends with result 0; a
  // password set is stored locally before it goes to the web, so the next get already returns it.
  Client client = RunClient(
      "cc", false,
      {"showinfo", "wait-line:summary " + user_id, "password-get", "password-set:chosen-pw",
       "password-get", "login:A:" + text77, "wait-line:login-cb A 0 0 " + text77,
       "login:B:second", "wait-line:login-cb B 0 0 second", "login:A:5",
       "wait-line:login-cb A 0 0 5", "loginout", "wait-line:summary ", "islogin"});
  ASSERT_TRUE(client.Finish());
  const std::vector<std::string> lines = client.Lines();
  auto has = [&](const std::string& l) { return client.Has(l); };
  EXPECT_TRUE(has("summary " + user_id));
  EXPECT_TRUE(has("password from-web")) << "the client password of the account information";
  EXPECT_TRUE(has("password chosen-pw"));
  EXPECT_TRUE(has("login-cb A 0 0 " + text77)) << "77 bytes arrive whole";
  // A sign-in's callback answers its own request only: an earlier
  // template sign-in must not run again for a later plain one.
  EXPECT_FALSE(has("login-cb A 0 0 second")) << "a callback outlived its request";
  // Three sign-in requests, three callbacks: none runs twice and none answers a later request.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("login-cb", 0) == 0; }),
            3);
  EXPECT_TRUE(has("login-cb A 0 0 5")) << "the request's text comes back whole";
  EXPECT_TRUE(has("loginout 1"));
  // The web's sign-out reply clears the session and pushes a summary with an empty user id.
  EXPECT_TRUE(has("summary ")) << "the summary after sign-out has no user";
  EXPECT_EQ(lines.back(), "done");
  // The last question comes after the sign-out, so it is answered 0.
  EXPECT_EQ(lines[lines.size() - 2], "islogin 0");

  // The web request for the new password has no answer to wait for, so the test polls the
  // database.
  EXPECT_TRUE(WaitFor([&] { return WebClientPassword(user_id) == "chosen-pw"; }));
  EXPECT_FALSE(WebSessionValid(jwt)) << "the sign-out reached the web service";
  // Clearing the store empties the token in main.ini.
  EXPECT_EQ(GetProfileString(u"UserInfo", u"jwt", u"?", folder_ + "/main.ini"), u"");
  const std::string trace = ReadFile(folder_ + "/log.ini");
  // One key per code: the last request of each kind stays.
  for (const char* key : {"info0=", "info1=", "info4=", "info7=", "info9=get--"}) {
    EXPECT_NE(trace.find(key), std::string::npos) << key;
  }
  // The token must not appear anywhere in the trace.
  EXPECT_EQ(trace.find(jwt), std::string::npos) << "no token in the trace";

  ASSERT_TRUE(platform::PostMsg(service, platform::kWmClose, 0, 0));
  ASSERT_TRUE(early.Finish());
  // After the service has closed, the client's last question still yields the answer it had
  // before.
  EXPECT_EQ(early.Lines(), (std::vector<std::string>{"islogin 0", "islogin 1", "islogin 1", "done"}))
      << "the last answer stays after the service has gone";
}

// Requests carry the session token and client password: an http:// account
// host gets none of them unless the development switch is set.
TEST_F(AccountProcessTest, PlainHttpAccountHostGetsNoRequestUnlessTheSwitchIsSet) {
  const auto [jwt, user_id] = MakeWebSession("from-web");
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"jwt", Utf8ToUtf16(jwt), folder_ + "/main.ini"));
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"userid", Utf8ToUtf16(user_id), folder_ + "/main.ini"));
  // The deploy file is rewritten to an http host for both cases.
  WriteDeploy(folder_, service().http());
  struct Case {
    const char* name;
    bool allowed;
    const char* password;
  } cases[] = {{"no switch", false, "refused-pw"}, {"TOVU_DEV_PLAIN_HTTP=1", true, "allowed-pw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch is set only around this start; the service reads it from the environment it got
    // at start, so unsetting it afterwards does not change that service.
    if (c.allowed) setenv("TOVU_DEV_PLAIN_HTTP", "1", 1);
    const platform::Hwnd service = StartAndWait();
    unsetenv("TOVU_DEV_PLAIN_HTTP");
    ASSERT_NE(service, 0u);
    Client client = RunClient("cc", false, {std::string("password-set:") + c.password, "password-get"});
    ASSERT_TRUE(client.Finish());
    if (c.allowed) {
      EXPECT_TRUE(WaitFor([&] { return WebClientPassword(user_id) == c.password; }));
    } else {
      // Without the switch every request is refused before it is made, and the refusal is traced.
      ASSERT_TRUE(WaitFor([&] {
        return ReadFile(folder_ + "/log.ini").find("plain HTTP account host refused") != std::string::npos;
      }));
      // The web still has the password set when the session was made, so the new one never
      // arrived.
      EXPECT_EQ(WebClientPassword(user_id), "from-web") << "nothing reached the web service";
    }
    // Each case closes its service before the next one starts with a different environment.
    ASSERT_TRUE(platform::PostMsg(service, platform::kWmClose, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return !ServiceWindow(false); }));
  }
}

TEST_F(AccountProcessTest, SessionFromTheXmlCopyAndTwoClientsOfOnePlugin) {
  const auto [jwt, user_id] = MakeWebSession("pw");
  // main.ini has an empty token, so the session must come from main.xml.
  ASSERT_TRUE(WriteProfileString(u"UserInfo", u"jwt", u"", folder_ + "/main.ini"));
  ASSERT_TRUE(WriteFile(folder_ + "/main.xml", "<Info><jwt info=\"" + jwt +
                                                   "\"/><userid info=\"" + user_id + "\"/></Info>"));
  ASSERT_NE(StartAndWait(), 0u);
  // Two clients of the same plugin run at once and each gets its own answers.
  Client one = RunClient("tool", false, {"islogin"});
  Client two = RunClient("tool", false, {"islogin", "showinfo", "wait-line:summary " + user_id});
  ASSERT_TRUE(one.Finish());
  ASSERT_TRUE(two.Finish());
  EXPECT_TRUE(one.Has("islogin 1"));
  EXPECT_TRUE(two.Has("islogin 1"));
  EXPECT_TRUE(two.Has("summary " + user_id));
}

// Only the administrator build runs: its window has the administrator class, and no window of the
// plain class exists.
TEST_F(AccountProcessTest, AdministratorStyleTalksToTheAdministratorBuild) {
  ASSERT_NE(StartAndWait(/*admin=*/true), 0u);
  EXPECT_EQ(ServiceWindow(false), 0u);
  Client admin = RunClient("cc", true, {"loginout"});
  Client plain = RunClient("cc", false, {"loginout"});
  ASSERT_TRUE(admin.Finish());
  ASSERT_TRUE(plain.Finish());
  EXPECT_TRUE(admin.Has("loginout 1"));
  // The plain client finds no service window and reports 0 for its sign-out.
  EXPECT_TRUE(plain.Has("loginout 0")) << "no \"tovuvip\" window runs";
}

TEST_F(AccountProcessTest, ContactFromTheWebDocumentElseTheLocalCopy) {
  // With the web service reachable, the contact comes from the web and starts with "http".
  Client web = RunClient("tovu", false, {"wait-contact", "contact"});
  ASSERT_TRUE(web.Finish());
  const std::vector<std::string> lines = web.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].rfind("contact http", 0) == 0) << lines[0];

  // No service: the installation's "init.json" answers.
  const std::string offline = testing::MakeScratchDir("offline");
  testing::CopyExecutable(TOVU_PLEXINFO, offline + "/Plexinfo.dll");
  testing::CopyExecutable(TOVU_NETSLING, offline + "/Netsling.dll");
  // This installation's hosts point at a port where nothing answers, so the contact must come from
  // the local file.
  WriteDeploy(offline, "https://127.0.0.1:9");
  ASSERT_TRUE(WriteFile(folder_ + "/init.json",
                        R"({"service_qq":[{"id":"tool","qq":"mailto:a@example.com"},)"
                        R"({"id":"tool","qq":"https://help.example/tool"}]})"));
  Client local = RunClient("tool", false, {"wait-contact", "contact"}, offline);
  ASSERT_TRUE(local.Finish());
  // Two entries share the id "tool"; the last one in the file is expected.
  EXPECT_TRUE(local.Has("contact https://help.example/tool")) << "the last match wins";
}

}  // namespace
}  // namespace tovu::account

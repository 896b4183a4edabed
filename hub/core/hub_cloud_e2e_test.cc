// The hub as a user runs it, against the real web service over HTTPS: an
// installation folder laid out by `cmake --install`, deploy.ini pointing at
// the service with its test CA, InstallPath written through reg.exe. The
// page's download notices are read from the hub's log ("page chmdprogess");
// the demo tool of the package records its starts in demo-tool.log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <glib.h>

#include "common/deploy_settings.h"
#include "common/text.h"
#include "hub/core/settings_file.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_messages.h"
#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/cpuinfo.h"
#include "tests/support/hermetic.h"
#include "tests/support/service_process.h"

namespace tovu::hub {
namespace {

using tovu::testing::ReadFile;
using tovu::testing::SplitLines;
using tovu::testing::WaitFor;

namespace fs = std::filesystem;
using platform::JoinPath;

int RunToEnd(const std::string& program, const std::string& parameters) {
  auto process = platform::StartProgram(program, parameters);
  if (!process) return -1;
  auto code = process->Wait(60000);
  if (!code) process->Kill();
  return code.value_or(-2);
}

class HubCloudTest : public ::testing::Test {
 protected:
  // One `cmake --install` per run; every test works on a copy.
  static void SetUpTestSuite() {
    layout_ = new std::string(testing::MakeScratchDir("layout"));
    ASSERT_EQ(RunToEnd(TOVU_CMAKE_COMMAND, "--install " + platform::QuoteArgument(TOVU_BUILD_DIR) +
                                          " --prefix " + platform::QuoteArgument(*layout_)),
              0);
    // The account service is not under test in most tests: without it the
    // hub runs on. The sign-in test puts it back.
    account_ = new std::string(testing::MakeScratchDir("account"));
    for (const char* name : {"Brisvane.exe", "Brisvane2.exe"})
      if (fs::exists(JoinPath(*layout_, name)))
        fs::rename(JoinPath(*layout_, name), JoinPath(*account_, name));
  }
  static void TearDownTestSuite() {
    delete layout_;
    layout_ = nullptr;
    delete account_;
    account_ = nullptr;
  }

  void SetUp() override {
    g_setenv("TOVU_DEMO_TOOL_EXIT_AFTER_MS", "50", TRUE);
    std::string error;
    // The PDF package of the build holds the real tools; these tests watch
    // starts through the stand-in's log.
    service_.set_packages_dir(testing::ServiceProcess::StandInPackagesDir());
    ASSERT_TRUE(service_.Start(testing::MakeScratchDir("service"), &error)) << error;
    install_ = testing::MakeScratchDir("install");
    fs::copy(*layout_, install_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    DeploySettings deploy;
    deploy.web_host = deploy.account_host = deploy.stats_host = service_.https();
    deploy.ca_file = service_.ca_file();
    ASSERT_TRUE(WriteDeploySettings(install_, deploy, &error)) << error;
    ASSERT_EQ(testing::RunSilently(TOVU_REG_EXE, "add HKCU\\Software\\TOVUINFO /v InstallPath /t REG_SZ /d " +
                                    platform::QuoteArgument(install_ + "/") + " /f"),
              0);
  }

  void TearDown() override { EndHubs(); }

  void EndHubs() const {
    platform::TerminateProcessesIn(install_, "Velmora.exe", 500);
    platform::TerminateProcessesIn(install_, "Brisvane.exe", 500);
  }

  std::string Path(const std::string& name) const { return JoinPath(install_, name); }
  std::string Log() const { return ReadFile(Path("Velmora.log")); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  void SetOverrides(const std::string& json) {
    std::ofstream(service_.overrides_file(), std::ios::trunc) << json;
  }

  // A hub started as the user starts it, its page shown.
  void StartShownHub() {
    hub_ = platform::StartProgram(Path("Velmora.exe"), "");
    ASSERT_TRUE(hub_);
    ASSERT_TRUE(WaitFor([&] { return Logged("main_wnd wke show already"); })) << Log();
  }

  // The values of the page's download notices for |id|, in log order.
  std::vector<double> Notices(const std::string& id) const {
    std::vector<double> values;
    const std::string marker = "page chmdprogess " + id + "|";
    for (const std::string& line : SplitLines(Log()))
      if (size_t at = line.find(marker); at != std::string::npos)
        values.push_back(std::stod(line.substr(at + marker.size())));
    return values;
  }

  std::vector<std::u16string> PdfToolRecords() const {
    std::vector<std::u16string> values;
    for (const char16_t* key : {u"pdfconvert", u"other2pdf", u"pdfedit"})
      values.push_back(InstalledProgramValue(install_, key));
    return values;
  }

  testing::ServiceProcess service_;
  std::string install_;
  std::optional<platform::Process> hub_;
  static std::string* layout_;
  static std::string* account_;
};

std::string* HubCloudTest::layout_ = nullptr;
std::string* HubCloudTest::account_ = nullptr;

TEST_F(HubCloudTest, OpeningAMissingToolDownloadsInstallsAndStartsIt) {
  struct Case {
    const char* name;
    bool hub_running;  // false: Velmora.exe -d=pdf2word is the first instance
  } cases[] = {{"first instance", false}, {"second instance", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndHubs();
    fs::remove_all(Path("pdf_tools"));
    fs::remove(Path(kInstallPluginFile));
    fs::remove(Path("Velmora.log"));
    if (c.hub_running) StartShownHub();

    auto opener = platform::StartProgram(Path("Velmora.exe"), "-d=pdf2word");
    ASSERT_TRUE(opener);
    ASSERT_TRUE(WaitFor([&] { return !SplitLines(ReadFile(Path("pdf_tools/demo-tool.log"))).empty(); }))
        << Log();
    if (c.hub_running) {
      EXPECT_EQ(opener->Wait(30000), 0);
    }

    // The converter started with its event id.
    const std::vector<std::string> starts = SplitLines(ReadFile(Path("pdf_tools/demo-tool.log")));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(std::regex_match(starts[0], std::regex("Paginex\\.exe\t(\\d{3}201100)\t\t-f=\\1")))
        << starts[0];
    EXPECT_EQ(PdfToolRecords(), (std::vector<std::u16string>{u"pdf_tools\\Paginex.exe",
                                                            u"pdf_tools\\Docsmelt.exe",
                                                            u"pdf_tools\\Quillary.exe"}));
    for (const char* file : {"Paginex.exe", "Docsmelt.exe", "Quillary.exe", "libtvver.dll"})
      EXPECT_TRUE(fs::exists(Path(std::string("pdf_tools/") + file))) << file;
    // Recently used, as after a click on an installed tool's tile.
    EXPECT_TRUE(WaitFor([&] {
      return Logged("WM_DOWNLOADMOUDLE " + std::to_string(CodeOfKey(u"pdf2word")) + " 4");
    })) << Log();

    // The tile saw the start notice, rising progress below 100 and the end.
    ASSERT_TRUE(WaitFor([&] { return !Notices("pdf2word").empty() && Notices("pdf2word").back() == 101.0; }))
        << Log();
    const std::vector<double> notices = Notices("pdf2word");
    ASSERT_GE(notices.size(), 2u) << Log();
    EXPECT_EQ(notices.front(), 1.0);
    for (size_t i = 1; i + 1 < notices.size(); ++i) {
      EXPECT_LT(notices[i], 100.0);
      if (i > 1) {
        EXPECT_GT(notices[i], notices[i - 1]);
      }
    }
  }
}

TEST_F(HubCloudTest, APackageTheServiceRefusesRecordsNothing) {
  SetOverrides(R"({"packages":{"pdf_tools.zip":{"status":500}}})");
  hub_ = platform::StartProgram(Path("Velmora.exe"), "-d=pdf2word");
  ASSERT_TRUE(hub_);
  ASSERT_TRUE(WaitFor([&] { return !Notices("pdf2word").empty() && Notices("pdf2word").back() == 101.0; }))
      << Log();
  EXPECT_EQ(PdfToolRecords(), std::vector<std::u16string>(3));
  EXPECT_FALSE(fs::exists(Path("pdf_tools/Paginex.exe")));
  EXPECT_FALSE(fs::exists(Path("pdf_tools/demo-tool.log")));
}

TEST_F(HubCloudTest, AFreshInstallationIsOfferedNoUpdateOfTheHub) {
  StartShownHub();
  // After the version check the page asks for the list ("setupnum").
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Log();
    const size_t checked = log.find("check new end");
    return checked != std::string::npos && log.find("update list", checked) != std::string::npos;
  })) << Log();
  for (const std::string& line : SplitLines(Log())) {
    if (line.find("update list") != std::string::npos) {
      EXPECT_EQ(line.find(" tovu"), std::string::npos) << line;
    }
  }
  // The version file stays a bare version, as the service's packages write it.
  EXPECT_TRUE(std::regex_match(ReadFile(Path("webfront/style/js/ver.js")),
                               std::regex(R"(\d+(\.\d+){3})")))
      << ReadFile(Path("webfront/style/js/ver.js"));
}

TEST_F(HubCloudTest, AnUpdateOfThePageOnlyReloadsThePage) {
  // The service offers a newer hub package whose only item is the page's
  // version file.
  SetOverrides(R"({"init":{"mod_info":{"tovu":{"version":"9.0.0.0","updata":[{"id":"tovu",)"
               R"("ver":"9.0.0.0","url":")" +
               service_.https() + R"(/packages/tovu.zip","updatesize":"1K","is_q":false,)"
               R"("is_g":false}]}}}})");
  StartShownHub();
  ASSERT_TRUE(WaitFor([&] { return Logged("check new end"); })) << Log();

  // What the page's update button sends.
  const platform::Hwnd window =
      platform::FindMsgWindow(std::string(kMainWindowClass), std::string(kMainWindowTitle));
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(platform::PostMsg(window, WM_UPDATEMOUDLE,
                                    static_cast<platform::WPARAM>(CodeOfKey(u"tovu")), 0));
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Log();
    const size_t reload = log.find("reload page");
    return reload != std::string::npos &&
           log.find("main_wnd wke show already", reload) != std::string::npos;
  })) << Log();
  EXPECT_TRUE(Logged("update ok! MOUDLE: tovu"));
  // The package's version file replaced ours and is still a bare version.
  EXPECT_TRUE(std::regex_match(ReadFile(Path("webfront/style/js/ver.js")),
                               std::regex(R"(\d+(\.\d+){3})")))
      << ReadFile(Path("webfront/style/js/ver.js"));
  EXPECT_FALSE(Logged("hub updated, ask restart"));
  EXPECT_FALSE(hub_->Wait(0).has_value()) << "the hub must keep running";
}

// The user's path through the account features: the page's sign-in button
// (what it posts to the window), the sign-in window with the service's QR
// page, the phone's confirmation, the user in the page, a template detail
// with its pictures on disk, and sign-out.
TEST_F(HubCloudTest, SignInShowsTheUserOpensATemplateAndSignOutClearsIt) {
  for (const char* name : {"Brisvane.exe", "Brisvane2.exe"})
    if (fs::exists(JoinPath(*account_, name)))
      fs::copy_file(JoinPath(*account_, name), Path(name), fs::copy_options::overwrite_existing);
  // The sign-in page's web view trusts the deployment's CA too.
  DeploySettings deploy;
  deploy.web_host = deploy.stats_host = deploy.account_host = service_.https();
  deploy.ca_file = service_.ca_file();
  std::string error;
  ASSERT_TRUE(WriteDeploySettings(install_, deploy, &error)) << error;
  // The hub asks for a sign-in by itself once its page is shown; the one
  // sign-in window then takes the request below over without loading its
  // page again, so the ticket to confirm may be that first one.
  const std::string tickets_before = service_.NewestTicket().ticket;
  StartShownHub();
  ASSERT_TRUE(WaitFor([&] { return Logged("page pptmodulelist "); })) << Log();
  EXPECT_TRUE(fs::exists(Path("webfront/muban/3/cover.png")));
  ASSERT_TRUE(WaitFor([&] { return Logged("page inituserinfolay {\"userId\":\"\"}"); })) << Log();

  platform::Hwnd hub = 0;
  ASSERT_TRUE(WaitFor([&] { return (hub = platform::FindMsgWindow(kMainWindowClass, kMainWindowTitle)) != 0; }));
  ASSERT_TRUE(platform::PostMsg(hub, WM_LOGIN, 0, 0));
  const std::string cpu = platform::ProcessorIdentifier();
  ASSERT_TRUE(WaitFor([&] { return platform::FindMsgWindow("LoginWnd", cpu) != 0; })) << Log();
  std::string ticket;
  ASSERT_TRUE(WaitFor([&] {
    ticket = service_.NewestTicket().ticket;
    return !ticket.empty() && ticket != tickets_before;
  }));
  ASSERT_EQ(200, service_.ConfirmSignIn(ticket));
  ASSERT_TRUE(WaitFor([&] { return platform::FindMsgWindow("LoginWnd", cpu) == 0; }));
  ASSERT_TRUE(WaitFor([&] { return Logged("Login Success"); })) << Log();

  std::u16string jwt, user;
  ASSERT_TRUE(WaitFor([&] {
    ReadSetting(install_, "main.ini", u"UserInfo", u"jwt", u"", &jwt);
    return !jwt.empty();
  }));
  EXPECT_TRUE(fs::exists(Path("main.xml")));
  ReadSetting(install_, "main.ini", u"UserInfo", u"userid", u"", &user);
  ASSERT_FALSE(user.empty());
  // The summary push reaches the page: it shows the user and says so.
  const std::string shown = "page inituserinfolay {\"userId\":\"" + Utf16ToUtf8(user) + "\"}";
  EXPECT_TRUE(WaitFor([&] { return Logged(shown); })) << Log();
  EXPECT_TRUE(WaitFor([&] { return Logged("inituserinfolay complete, cur user login_finished"); }));

  // A template's detail, as after the page's click of a signed-in user.
  ASSERT_TRUE(platform::PostMsg(hub, WM_TEMPLATEAFTERLOGIN, 3, 0));
  ASSERT_TRUE(WaitFor([&] { return Logged("page pptmoduleinfo "); })) << Log();
  EXPECT_TRUE(fs::exists(Path("webfront/muban/3/detail/detail1.png")));
  EXPECT_FALSE(Logged(Utf16ToUtf8(jwt))) << "the session token stays out of the log";

  ASSERT_TRUE(platform::PostMsg(hub, WM_LOGINOUT, 0, 0));
  EXPECT_TRUE(WaitFor([&] { return Logged("LoginOut Success"); })) << Log();
  EXPECT_TRUE(WaitFor([&] {
    ReadSetting(install_, "main.ini", u"UserInfo", u"jwt", u"", &jwt);
    return jwt.empty();
  }));
  // The page is told there is no user any more.
  const std::string nobody = "page inituserinfolay {\"userId\":\"\"}";
  EXPECT_TRUE(WaitFor([&] {
    const std::string now = Log();
    const size_t at = now.find(shown);
    return at != std::string::npos && now.find(nobody, at) != std::string::npos;
  })) << Log();
}

}  // namespace
}  // namespace tovu::hub

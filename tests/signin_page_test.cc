// The service's sign-in page in the suite's web view: confirming the QR
// address from outside makes the page hand the window an encrypted result
// through the bound functions, as the account service's sign-in window
// receives it.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/deploy_settings.h"
#include "common/text.h"
#include "tests/support/hermetic.h"
#include "tests/support/service_process.h"
#include "uikit/testing/test_util.h"
#include "uikit/uikit.h"
#include "uikit/window_impl_base.h"
#include "uikit/wke_webkit_ui.h"

namespace {

using tovu::uikit::CWkeWebkitUI;
using tovu::uikit::WkeKit;

std::vector<std::string> g_can_show, g_results, g_timeouts;

jsValue Record(jsExecState es, void* list) {
  const auto* k = WkeKit();
  static_cast<std::vector<std::string>*>(list)->push_back(k->jsToTempString(es, k->jsArg(es, 0)));
  return k->jsUndefined();
}

class SignInWnd : public tovu::uikit::WindowImplBase, public tovu::uikit::IWkeCallback {
 public:
  explicit SignInWnd(std::string skin = "signin_test.xml") : skin_(std::move(skin)) {}
  CWkeWebkitUI* web = nullptr;
  std::u16string title;

 protected:
  std::string GetWindowClassName() const override { return "SignInTestWnd"; }
  std::string GetSkinFile() override { return skin_; }
  void InitWindow() override {
    web = FindControl<CWkeWebkitUI>("web_wx");
    if (web) web->SetWkeCallback(this);
  }
  void OnWkeTitleChange(CWkeWebkitUI*, const std::u16string& t) override { title = t; }

 private:
  std::string skin_;
};

class SignInPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string install = tovu::testing::MakeScratchDir("install");
    ASSERT_EQ(0, symlink(NODE_DLL_PATH, (install + "/node.dll").c_str()));
    ASSERT_TRUE(tovu::uikit::InitUiKit());
    tovu::uikit::SetInstallFolder(install);
    ASSERT_TRUE(tovu::uikit::InitializeWkeKit());
    CWkeWebkitUI::BindFunction("OnCanShow", Record, &g_can_show, 1);
    CWkeWebkitUI::BindFunction("CheckLogonWX", Record, &g_results, 1);
    CWkeWebkitUI::BindFunction("LogonTimeOut", Record, &g_timeouts, 1);
  }
  void SetUp() override {
    g_can_show.clear();
    g_results.clear();
    g_timeouts.clear();
  }
};

// At the sign-in window's size (a 198-pixel square) the page still offers
// "在本机确认登录" below a whole QR code: without it a sign-in on this
// machine cannot be finished.
TEST_F(SignInPageTest, ConfirmLinkShowsAtTheSignInWindowSize) {
  tovu::testing::ServiceProcess service;
  std::string error;
  ASSERT_TRUE(service.Start(tovu::testing::MakeScratchDir("svc"), &error)) << error;
  SignInWnd wnd("signin_small_test.xml");
  ASSERT_TRUE(wnd.Create(0, "tovulogin", tovu::uikit::WS_OVERLAPPEDWINDOW | tovu::uikit::WS_VISIBLE));
  ASSERT_NE(wnd.web, nullptr);
  wnd.web->Navigate(tovu::Utf8ToUtf16(service.http() + "/oauth/goto/tovu/tovu/MN-small"));
  ASSERT_TRUE(tovu::uikit::testing::RunUntil([] { return !g_can_show.empty(); }));
  wnd.web->CallJsFunction("eval", {std::u16string(uR"(
    (function () {
      var link = document.getElementById("confirm").getBoundingClientRect();
      var qr = document.querySelector("#qr svg").getBoundingClientRect();
      var inside = function (r) { return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 &&
                                         r.right <= innerWidth && r.bottom <= innerHeight; };
      document.title = "view " + innerWidth + "x" + innerHeight + " link " + (inside(link) ? "shown" : "hidden") +
                       " qr " + (inside(qr) && qr.bottom <= link.top + 1 ? "whole" : "cut");
    })())")});
  ASSERT_TRUE(tovu::uikit::testing::RunUntil([&] { return wnd.title.rfind(u"view ", 0) == 0; }));
  const std::string title = tovu::Utf16ToUtf8(wnd.title);
  EXPECT_NE(std::string::npos, title.find("view 198x198")) << title;
  EXPECT_NE(std::string::npos, title.find("link shown")) << title;
  EXPECT_NE(std::string::npos, title.find("qr whole")) << title;
  // A click confirms in the background: the page stays and hands over the result.
  wnd.web->CallJsFunction("eval", {std::u16string(u"document.getElementById('confirm').click()")});
  ASSERT_TRUE(tovu::uikit::testing::RunUntil([] { return !g_results.empty(); }));
  EXPECT_TRUE(g_timeouts.empty());
  wnd.Close(0);
  tovu::uikit::testing::RunUntil([] { return false; }, 200);
}

TEST_F(SignInPageTest, ConfirmedSignInReachesTheWindowEncrypted) {
  tovu::testing::ServiceProcess service;
  std::string error;
  ASSERT_TRUE(service.Start(tovu::testing::MakeScratchDir("svc"), &error)) << error;

  SignInWnd wnd;
  ASSERT_TRUE(wnd.Create(0, "tovulogin", tovu::uikit::WS_OVERLAPPEDWINDOW | tovu::uikit::WS_VISIBLE));
  ASSERT_NE(wnd.web, nullptr);
  wnd.web->Navigate(tovu::Utf8ToUtf16(service.http() + "/oauth/goto/tovu/tovu/MN-page"));
  ASSERT_TRUE(tovu::uikit::testing::RunUntil([] { return !g_can_show.empty(); }))
      << "the page reports it can be shown";

  std::string ticket = service.NewestTicket().ticket;
  ASSERT_FALSE(ticket.empty());
  ASSERT_EQ(200, service.ConfirmSignIn(ticket));
  ASSERT_TRUE(tovu::uikit::testing::RunUntil([] { return !g_results.empty(); }));
  EXPECT_TRUE(g_timeouts.empty());

  auto sealed = tovu::Base64Decode(g_results[0]);
  ASSERT_TRUE(sealed);
  auto plain = tovu::Aes128EcbDecrypt(*sealed, std::string(tovu::kDefaultLoginPageKey));
  ASSERT_TRUE(plain) << "the result is encrypted under the sign-in key";
  Json::Value result;
  ASSERT_TRUE(Json::Reader().parse(*plain, result));
  EXPECT_EQ(200, result["code"].asInt());
  EXPECT_FALSE(result["data"]["jwt"].asString().empty());
  EXPECT_TRUE(result["data"]["id"].isIntegral());
  wnd.Close(0);
  tovu::uikit::testing::RunUntil([] { return false; }, 200);
}

}  // namespace

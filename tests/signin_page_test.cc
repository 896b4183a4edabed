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
#include "uikit/test_util.h"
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

class SignInWnd : public tovu::uikit::WindowImplBase {
 public:
  CWkeWebkitUI* web = nullptr;

 protected:
  std::string GetWindowClassName() const override { return "SignInTestWnd"; }
  std::string GetSkinFile() override { return "signin_test.xml"; }
  void InitWindow() override { web = FindControl<CWkeWebkitUI>("web_wx"); }
};

TEST(SignInPageTest, ConfirmedSignInReachesTheWindowEncrypted) {
  tovu::testing::ServiceProcess service;
  std::string error;
  ASSERT_TRUE(service.Start(tovu::testing::MakeScratchDir("svc"), &error)) << error;

  std::string install = tovu::testing::MakeScratchDir("install");
  ASSERT_EQ(0, symlink(NODE_DLL_PATH, (install + "/node.dll").c_str()));
  ASSERT_TRUE(tovu::uikit::InitUiKit());
  tovu::uikit::SetInstallFolder(install);
  ASSERT_TRUE(tovu::uikit::InitializeWkeKit());
  CWkeWebkitUI::BindFunction("OnCanShow", Record, &g_can_show, 1);
  CWkeWebkitUI::BindFunction("CheckLogonWX", Record, &g_results, 1);
  CWkeWebkitUI::BindFunction("LogonTimeOut", Record, &g_timeouts, 1);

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

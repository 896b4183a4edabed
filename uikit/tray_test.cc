#include "uikit/tray.h"

#include <glib-object.h>
#include <gtest/gtest.h>

#include "uikit/test_util.h"
#include "uikit/uikit.h"

namespace tovu::uikit {
namespace {

constexpr UINT kTrayCallback = platform::kWmUser + 1;  // 0x401
constexpr UINT kMenuCommand = 0x479;

class TrayOwner : public WindowImplBase {
 public:
  std::vector<std::string> commands;
  std::vector<std::pair<WPARAM, LPARAM>> tray_calls;

 protected:
  std::string GetWindowClassName() const override { return "UikitTrayOwner"; }
  std::string GetSkinFile() override { return "test_main.xml"; }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
    if (msg == kMenuCommand) {
      commands.push_back(reinterpret_cast<MenuCommand*>(w)->name);
      handled = true;
    } else if (msg == kTrayCallback) {
      tray_calls.emplace_back(w, l);
      handled = true;
    }
    return 0;
  }
};

TEST(TrayTest, MenuFromSkinSendsItemNamesToTheOwner) {
  ASSERT_TRUE(InitUiKit());
  TrayOwner owner;
  ASSERT_TRUE(owner.Create(0, "tray owner", WS_OVERLAPPEDWINDOW));
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(&owner, "tovu-uikit-test", "dialog-information", "Tovu中心",
                          kTrayCallback, "menu.xml", kMenuCommand, 7));
  EXPECT_TRUE(tray.IsCreated());
  EXPECT_EQ(tray.menu()->ItemNames(),
            (std::vector<std::string>{"menu_main", "menu_exit_setting", "menu_exit"}));
  EXPECT_EQ(tray.menu()->ItemText("menu_main"), "显示主界面");
  EXPECT_EQ(tray.menu()->ItemText("menu_exit_setting"), "退出设置");
  EXPECT_EQ(tray.menu()->ItemText("menu_exit"), "退出");

  EXPECT_TRUE(tray.menu()->Activate("menu_exit"));
  EXPECT_TRUE(tray.menu()->Activate("menu_main"));
  EXPECT_FALSE(tray.menu()->Activate("menu_none"));
  EXPECT_EQ(owner.commands, (std::vector<std::string>{"menu_exit", "menu_main"}));

  tray.SecondaryActivate();
  ASSERT_EQ(owner.tray_calls.size(), 1u);
  EXPECT_EQ(owner.tray_calls[0].first, 7u);
  EXPECT_EQ(owner.tray_calls[0].second, WM_LBUTTONUP);

  tray.Remove();
  EXPECT_FALSE(tray.IsCreated());
  tray.SecondaryActivate();  // nothing once removed
  EXPECT_EQ(owner.tray_calls.size(), 1u);
}

TEST(TrayTest, LeftClickOnTheX11TrayIconActivates) {
  ASSERT_TRUE(InitUiKit());
  // No StatusNotifier host in the test's session: the X11 tray is used.
  TrayOwner owner;
  ASSERT_TRUE(owner.Create(0, "tray owner 3", WS_OVERLAPPEDWINDOW));
  CTrayIcon tray;
  ASSERT_TRUE(tray.Create(&owner, "tovu-uikit-test-x11", "dialog-information", "Tovu中心",
                          kTrayCallback, "menu.xml", kMenuCommand, 9));
  ASSERT_TRUE(testing::RunUntil([&] { return tray.GetFallbackIcon() != nullptr; }));
  g_signal_emit_by_name(tray.GetFallbackIcon(), "activate");
  ASSERT_EQ(owner.tray_calls.size(), 1u);
  EXPECT_EQ(owner.tray_calls[0].first, 9u);
  EXPECT_EQ(owner.tray_calls[0].second, WM_LBUTTONUP);
  EXPECT_TRUE(owner.commands.empty()) << "a left click is no menu choice";
  tray.Remove();
}

TEST(TrayTest, SkinWithoutMenuIsRefused) {
  ASSERT_TRUE(InitUiKit());
  TrayOwner owner;
  ASSERT_TRUE(owner.Create(0, "tray owner 2", WS_OVERLAPPEDWINDOW));
  CMyMenuWnd menu;
  EXPECT_FALSE(menu.Init(&owner, "test_main.xml", kMenuCommand));
  EXPECT_FALSE(menu.Init(&owner, "missing.xml", kMenuCommand));
  EXPECT_TRUE(menu.Init(&owner, "menu.xml", kMenuCommand));
}

}  // namespace
}  // namespace tovu::uikit

#include "uikit/msg_wnd.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "taskkit/thread.h"
#include "tests/support/hermetic.h"
#include "uikit/testing/test_util.h"
#include "uikit/uikit.h"
#include "uikit/wke_webkit_ui.h"
#include "uikit/testing/clicks.h"

namespace tovu::uikit {
namespace {

class Owner : public WindowImplBase {
 protected:
  std::string GetWindowClassName() const override { return "UikitBoxOwner"; }
  std::string GetSkinFile() override { return "test_main.xml"; }
};

struct BoxSeen {
  std::string caption, text;
  bool owner_disabled = false;
  bool edit_hidden = false;
};

TEST(MsgWndTest, ModalBoxAnswersByButton) {
  ASSERT_TRUE(InitUiKit());
  Owner owner;
  ASSERT_TRUE(owner.Create(0, "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  struct Case {
    const char* button;
    int result;
  } cases[] = {{"confirm_btn", 1}, {"cancel_btn", 0}, {"closebtn", 0}};
  for (const Case& c : cases) {
    BoxSeen seen;
    CMsgWnd::SetShowHook([&](CMsgWnd* box) {
      seen.caption = box->GetCaption();
      seen.text = box->GetMessageText();
      seen.owner_disabled = !gtk_widget_get_sensitive(GTK_WIDGET(owner.GetNativeWindow()));
      seen.edit_hidden = !box->FindControl("MessageEdit")->IsVisible();
      EXPECT_EQ(box->FindControl("confirm_btn")->GetText(), "确定");
      EXPECT_EQ(box->FindControl("cancel_btn")->GetText(), "取消");
      tovu::uikit::testing::ClickControl(*box, c.button);
    });
    EXPECT_EQ(CMsgWnd::MsgBox(owner.GetHWND(), "您确定要退出Tovu吗？"), c.result) << c.button;
    EXPECT_EQ(seen.caption, "提示") << c.button;
    EXPECT_EQ(seen.text, "您确定要退出Tovu吗？") << c.button;
    EXPECT_TRUE(seen.owner_disabled) << c.button;
    EXPECT_TRUE(seen.edit_hidden) << c.button;
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(owner.GetNativeWindow()))) << c.button;
  }
  // A close request from outside (Alt+F4, another process) answers 0.
  CMsgWnd::SetShowHook([](CMsgWnd* box) { platform::PostMsg(box->GetHWND(), platform::kWmClose, 0, 0); });
  EXPECT_EQ(CMsgWnd::MsgBox(0, "x", "caption"), 0);
  CMsgWnd::SetShowHook(nullptr);
}

// The box opened while a posted message is handled (the usual case: a
// window's message handler asks) still receives posted messages, and it
// disables the process's other visible windows until it ends.
TEST(MsgWndTest, BoxFromAPostedMessageGetsPostedMessagesAndDisablesOtherWindows) {
  ASSERT_TRUE(InitUiKit());
  Owner owner, other, hidden;
  ASSERT_TRUE(owner.Create(0, "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  ASSERT_TRUE(other.Create(0, "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  ASSERT_TRUE(hidden.Create(0, "hidden", WS_OVERLAPPEDWINDOW));
  auto sensitive = [](WindowImplBase& w) {
    return gtk_widget_get_sensitive(GTK_WIDGET(w.GetNativeWindow())) != FALSE;
  };
  bool other_disabled = false, hidden_disabled = true;
  CMsgWnd::SetShowHook([&](CMsgWnd* box) {
    other_disabled = !sensitive(other);
    hidden_disabled = !sensitive(hidden);
    platform::PostMsg(box->GetHWND(), platform::kWmClose, 0, 0);
    // Should the close never arrive, answer "yes" so that the test ends.
    const platform::Hwnd hwnd = box->GetHWND();
    g_timeout_add(10000, [](gpointer p) -> gboolean {
      auto hwnd = static_cast<platform::Hwnd>(reinterpret_cast<uintptr_t>(p));
      if (WindowImplBase* w = WindowImplBase::FromHWND(hwnd)) tovu::uikit::testing::ClickControl(*w, "confirm_btn");
      return G_SOURCE_REMOVE;
    }, reinterpret_cast<gpointer>(static_cast<uintptr_t>(hwnd)));
  });
  int result = -1;
  taskkit::PostTaskToCurrentThread([&] { result = CMsgWnd::MsgBox(owner.GetHWND(), "x"); });
  ASSERT_TRUE(testing::RunUntil([&] { return result != -1; }, 20000));
  CMsgWnd::SetShowHook(nullptr);
  EXPECT_EQ(result, 0) << "the posted close request ended the box";
  EXPECT_TRUE(other_disabled);
  EXPECT_FALSE(hidden_disabled);
  EXPECT_TRUE(sensitive(other));
  EXPECT_TRUE(sensitive(owner));
}

// Run in a child process (the kit binds once per process): a program whose
// installation folder lacks node.dll shows "缺少必要组件" and runs on.
TEST(MissingKitTest, ChildProcess) {
  const char* folder = std::getenv("UIKIT_TEST_EMPTY_FOLDER");
  if (!folder) GTEST_SKIP() << "runs as the child of MissingKitTest.ProgramRunsOnAndSaysSo";
  ASSERT_TRUE(InitUiKit());
  SetInstallFolder(folder);
  std::vector<std::string> boxes;
  CMsgWnd::SetShowHook([&](CMsgWnd* box) {
    boxes.push_back(box->GetCaption() + "|" + box->GetMessageText());
    tovu::uikit::testing::ClickControl(*box, "confirm_btn");
  });
  EXPECT_FALSE(InitializeWkeKit());
  EXPECT_FALSE(InitializeWkeKit());  // once per process
  EXPECT_EQ(WkeKit(), nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "提示|缺少必要组件");
  std::printf("box: %s\n", boxes[0].c_str());
}

TEST(MissingKitTest, ProgramRunsOnAndSaysSo) {
  if (std::getenv("UIKIT_TEST_EMPTY_FOLDER")) GTEST_SKIP();
  std::string folder = tovu::testing::MakeScratchDir("nokit");
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  gchar* argv[] = {self, const_cast<gchar*>("--gtest_filter=MissingKitTest.ChildProcess"), nullptr};
  gchar** envp = g_environ_setenv(g_get_environ(), "UIKIT_TEST_EMPTY_FOLDER", folder.c_str(), TRUE);
  gchar* out = nullptr;
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                           &status, nullptr));
  std::string output = out ? out : "";
  g_free(out);
  g_strfreev(envp);
  g_free(self);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  EXPECT_NE(output.find("box: 提示|缺少必要组件"), std::string::npos) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace tovu::uikit

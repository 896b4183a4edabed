#include "hub/ui/tray_keeper_wnd.h"

#include <glib.h>

#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/ui/exit_mini_wnd.h"
#include "hub/ui/hub_tray.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "taskkit/thread.h"
#include "uikit/uikit.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";
// A later instance posts its show and its request one after the other.
constexpr int kCollectRequestsMs = 15;
// The programs the hub started live on as this process's children; those
// that end are collected now and then.
constexpr int kReapChildrenMs = 5000;

class KeeperThread : public taskkit::FrameworkThread {
 public:
  KeeperThread(std::string folder, KeeperRequests* requests)
      : FrameworkThread(kMainThreadId, "MainThread"),
        folder_(std::move(folder)),
        requests_(requests) {}
  bool back() const { return back_; }

 protected:
  void Init() override {
    if (!uikit::InitUiKit()) {
      HUB_LOG(kTag) << "tray keeper: no display";
      Quit();
      return;
    }
    auto* window = new CTrayKeeperWnd(folder_, requests_, [this](bool back) {
      back_ = back;
      Quit();
    });
    if (!window->Create(0, kMainWindowTitle, uikit::WS_POPUP, 0)) {
      delete window;
      Quit();
      return;
    }
    ReapNowAndLater();
  }

  void ReapNowAndLater() {
    platform::ReapEndedChildren();
    taskkit::PostDelayedTaskToCurrentThread([this] { ReapNowAndLater(); }, kReapChildrenMs);
  }

 private:
  std::string folder_;
  KeeperRequests* requests_;
  bool back_ = false;
};

}  // namespace

CTrayKeeperWnd::CTrayKeeperWnd(std::string folder, KeeperRequests* requests,
                               std::function<void(bool)> done)
    : folder_(std::move(folder)), requests_(requests), done_(std::move(done)) {}

std::string CTrayKeeperWnd::GetWindowClassName() const { return kMainWindowClass; }

void CTrayKeeperWnd::InitWindow() {
  // These carry pointers into this process.
  SetLocalOnlyMessages({WM_HUBMENUCOMMAND});
  // Without an icon nothing could bring the hub back: it comes back at once.
  if (!uikit::TrayHostAvailable() ||
      !CreateHubTrayIcon(&tray_, this, folder_)) {
    HUB_LOG(kTag) << "tray keeper: no tray icon";
    ComeBack(0);
  }
}

void CTrayKeeperWnd::ComeBack(int delay_ms) {
  if (Leaving()) return;
  back_ = true;
  CloseAfter(delay_ms);
}

void CTrayKeeperWnd::CloseAfter(int delay_ms) {
  taskkit::PostDelayedTaskToCurrentThread([hwnd = GetHWND()] {
    if (auto* self = FromHWND(hwnd)) self->Close(0);
  }, delay_ms);
}

void CTrayKeeperWnd::OnMenuCommand(const std::string& name) {
  if (name == "menu_main") {
    requests_->Record(platform::kWmTovuShowWindow, platform::kSwShowNormal, 0);
    ComeBack(0);  // the user's own click: nothing else follows
  } else if (name == "menu_exit") {
    Close(0);
  } else if (name == "menu_exit_setting") {
    CExitMiniWnd::Run(this, folder_);
  }
}

uikit::LRESULT CTrayKeeperWnd::HandleMessage(uikit::UINT msg, uikit::WPARAM wparam,
                                             uikit::LPARAM lparam, bool& handled) {
  handled = true;
  switch (msg) {
    case uikit::WM_DESTROY:
      tray_.Remove();
      handled = false;
      return 0;
    case platform::kWmClose:
      handled = false;
      return 0;
    case WM_TRAYCALLBACK:
      if (lparam == uikit::WM_RBUTTONUP) {
        ShowHubTrayMenu(&tray_, *this);
        return 0;
      }
      break;
    case WM_HUBMENUCOMMAND:
      if (const auto* command = reinterpret_cast<const uikit::MenuCommand*>(wparam))
        OnMenuCommand(command->name);
      return 0;
    case platform::kWmTovuSetForeground:
      return 1;
    case platform::kWmTovuQueryIconic:
      return 0;
    case WM_KEEPERHANDOVER:
      // Already on its way back, the hub answers the later start itself.
      if (Leaving()) return 0;
      requests_->RecordHandover();
      HUB_LOG(kTag) << "tray keeper: a later start takes over";
      CloseAfter(0);  // after the answer: the later start waits for the lock
      return 1;
  }
  if (requests_->handed_over()) return 0;
  // Whatever asks for the window brings the hub back; the rest waits for
  // the hub's next start, as a hub that was not running would.
  if (requests_->Record(msg, wparam, lparam)) {
    HUB_LOG(kTag) << "tray keeper: asked " << msg << " " << wparam << " " << lparam;
    // A later instance posts its show and its request one after the other;
    // a click on the icon comes alone.
    ComeBack(msg == WM_TRAYCALLBACK ? 0 : kCollectRequestsMs);
    return 1;
  }
  if (msg == platform::kWmTovuShowWindow) return 1;  // a hide: it is hidden
  handled = false;
  return 0;
}

void CTrayKeeperWnd::OnFinalMessage() {
  std::function<void(bool)> done = std::move(done_);
  const bool back = back_;
  delete this;
  if (done) done(back);
}

bool RunTrayKeeper(const std::string& folder, KeeperRequests* requests) {
  // The keeper draws one icon: the toolkit's OpenGL stack (a software
  // renderer of some 30 MB where there is no GPU) stays out. The returning
  // hub gets the environment as it was.
  const bool set_gl = g_getenv("GDK_GL") == nullptr;
  if (set_gl) g_setenv("GDK_GL", "disable", TRUE);
  KeeperThread thread(folder, requests);
  thread.RunOnCurrentThread();
  if (set_gl) g_unsetenv("GDK_GL");
  return thread.back();
}

}  // namespace tovu::hub

// The interface the start-up hands over to: skins, the browser kit, the
// main window.
#include "common/text.h"
#include "hub/ui/countdown_wnd.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/ui/main_wnd.h"
#include "hub/ui/tray_keeper_wnd.h"
#include "uikit/uikit.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";

// The start-up calls these through HubUi: skins first, then the window, and Shutdown at the end.
class MainUi : public HubUi {
 public:
  bool LoadSkins() override {
    if (!uikit::InitUiKit()) return false;
    std::string skin;
    // Only whether main.xml loads decides the result; the skin text itself is not kept.
    return uikit::LoadSkinResource("main.xml", &skin);
  }

  bool CreateMainWindow(HubContext* context) override {
    // The browser kit comes before the window: the window's set-up looks up its page control and
    // navigates it.
    uikit::InitializeWkeKit();
    auto* window = new CMainWnd(context);
    const StartRequest& request = context->request;
    // A maximised start passes 0×0; the window's set-up then resizes itself and maximises.
    // Otherwise the saved size, say 1000×760, is used.
    const int width = context->start_size.maximised ? 0 : context->start_size.width;
    const int height = context->start_size.maximised ? 0 : context->start_size.height;
    if (!window->Create(0, kMainWindowTitle, uikit::WS_POPUP | uikit::WS_CLIPCHILDREN, 0, -1, -1,
                        width, height)) {
      // The caller only sees false, so the window is freed here. On success it deletes itself in
      // OnFinalMessage.
      delete window;
      return false;
    }
    // Logged once other processes can reach the window.
    HUB_LOG(kTag) << "main window: origin=\"" << Utf16ToUtf8(request.origin_code)
                  << "\" mode=" << int{request.request_mode} << " code=" << request.request_code
                  << " show=" << request.show_main_window << " feedback=" << request.show_feedback
                  << " size="
                  << (context->start_size.maximised
                          ? std::string("maximised")
                          : std::to_string(context->start_size.width) + "x" +
                                std::to_string(context->start_size.height))
                  << " admin=" << context->is_admin << " test_channel=" << context->test_channel;
    // Centred even while hidden, so a later show from the tray puts it in the middle.
    window->CenterWindow();
    // Without this flag, the hub starts into the tray and stays hidden.
    if (request.show_main_window) window->ShowWindow(platform::kSwShow);
    return true;
  }

  void Shutdown() override {
    // A hub ended without closing its window (quit from elsewhere).
    delete CMainWnd::Instance();
    uikit::ShutdownWkeKit();
  }
};

}  // namespace

HubUiFactory MainUiFactory() {
  // The three callables are the main interface, the countdown window and the tray keeper, in that
  // order.
  return {[] { return std::unique_ptr<HubUi>(new MainUi()); }, [] { return CCountdownWnd::Run(); },
          [](const std::string& folder, KeeperRequests* requests) {
            return RunTrayKeeper(folder, requests);
          }};
}

}  // namespace tovu::hub

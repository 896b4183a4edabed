// Stand-in for the main window: a message window with the main window's
// class and title, so that later starts, the countdown and the tests find a
// running hub and reach it with the private messages. It logs what it is
// asked and ends the hub on WM_CLOSE.
#include <sstream>

#include "common/text.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/core/hub_ui.h"

namespace tovu::hub {
namespace {

const char* MessageName(platform::UINT msg) {
  switch (msg) {
    case WM_NAVLISTCHOSE: return "WM_NAVLISTCHOSE";
    case WM_DOWNLOADMOUDLE: return "WM_DOWNLOADMOUDLE";
    case WM_SHOWFANKUI: return "WM_SHOWFANKUI";
    case platform::WM_TOVU_SHOWWINDOW: return "show";
    case platform::WM_TOVU_SETFOREGROUND: return "foreground";
    default: return nullptr;
  }
}

class PlaceholderUi : public HubUi {
 public:
  bool LoadSkins() override { return true; }

  bool CreateMainWindow(HubContext* context) override {
    context_ = context;
    const StartRequest& r = context->request;
    std::ostringstream line;
    line << "placeholder main window: origin=\"" << Utf16ToUtf8(r.origin_code)
         << "\" mode=" << int{r.request_mode} << " code=" << r.request_code
         << " show=" << r.show_main_window << " feedback=" << r.show_feedback << " size="
         << (context->start_size.maximised
                 ? std::string("maximised")
                 : std::to_string(context->start_size.width) + "x" +
                       std::to_string(context->start_size.height))
         << " admin=" << context->is_admin << " test_channel=" << context->test_channel;
    HUB_LOG("MainWnd") << line.str();
    hwnd_ = platform::CreateMessageWindow(
        kMainWindowClass, kMainWindowTitle,
        [this](platform::Hwnd, platform::UINT msg, platform::WPARAM wparam,
               platform::LPARAM lparam) -> platform::LRESULT {
          if (msg == platform::WM_CLOSE) {
            context_->quit();
            return 0;
          }
          if (const char* name = MessageName(msg))
            HUB_LOG("MainWnd") << "placeholder received " << name << " "
                               << static_cast<long long>(wparam) << " " << lparam;
          return 0;
        });
    if (hwnd_ == 0) HUB_LOG("MainWnd") << "main window could not be created";
    return hwnd_ != 0;
  }

  void Shutdown() override {
    if (hwnd_ != 0) platform::DestroyWindow(hwnd_);
    hwnd_ = 0;
  }

 private:
  HubContext* context_ = nullptr;
  platform::Hwnd hwnd_ = 0;
};

}  // namespace

HubUiFactory PlaceholderUiFactory() {
  return {[] { return std::unique_ptr<HubUi>(new PlaceholderUi()); }, [] { return false; }};
}

}  // namespace tovu::hub

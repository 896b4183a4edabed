// Logon.exe: the account service's sign-in window in a process of its own
// (logon_channel.h). The service starts it from its folder for each window
// and hands it the settings over the inherited channel; it shows the window
// modally, reports over the channel, sends the result and ends. Started
// without a channel it ends at once and touches nothing.
//
// The window, the toolkit and the web engine live and die here, so the
// service keeps none of them once the window has closed. When the service
// goes, its end of the channel closes and the window ends with 0.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "account/login_wnd.h"
#include "account/logon_channel.h"
#include "platform/child_channel.h"
#include "uikit/uikit.h"
#include "uikit/wke_webkit_ui.h"

namespace tovu::account {
namespace {

using Kind = LogonMessage::Kind;

// The window's reports, as messages to the service.
class ChannelDelegate : public LoginWndDelegate {
 public:
  explicit ChannelDelegate(platform::Channel* channel) : channel_(channel) {}

  void Send(const LogonMessage& message) { channel_->Send(EncodeLogonMessage(message)); }

  void LoginTrace(const std::string& text) override {
    LogonMessage m;
    m.kind = Kind::kTrace;
    m.text = text;
    Send(m);
  }
  void LoginSucceeded(const Session& session) override {
    LogonMessage m;
    m.kind = Kind::kSignedIn;
    m.session = session;
    Send(m);
  }
  void ReportLoginEvent(const std::u16string& source_id, const std::u16string& event_id) override {
    LogonMessage m;
    m.kind = Kind::kEvent;
    m.source_id = source_id;
    m.event_id = event_id;
    Send(m);
  }
  void OpenCustomerService() override {
    LogonMessage m;
    m.kind = Kind::kCustomerService;
    Send(m);
  }
  void LoginReplaced(uikit::Hwnd window) override {
    LogonMessage m;
    m.kind = Kind::kReplaced;
    m.window = window;
    Send(m);
  }

 private:
  platform::Channel* const channel_;
};

// Shows the window for |start| and returns its result (0 when the toolkit
// cannot start or the window cannot be made).
int RunWindow(const LogonStart& start, platform::Channel* channel) {
  if (!uikit::InitUiKit()) {
    std::fprintf(stderr, "Logon: no display\n");
    return 0;
  }
  uikit::SetInstallFolder(start.install_folder);
  if (uikit::InitializeWkeKit()) CLoginWnd::BindPageFunctions();

  LoginWndSettings settings;
  settings.account_host = start.account_host;
  settings.machine_number = start.machine_number;
  settings.processor_id = start.processor_id;
  settings.login_page_key = start.login_page_key;
  settings.ca_file = start.ca_file;
  settings.allow_plain_http = start.allow_plain_http;
  ChannelDelegate delegate(channel);
  auto wnd = std::make_unique<CLoginWnd>(settings, &delegate);
  wnd->SetSourceId(u"tovu");
  wnd->SetEventId(start.event_id);
  // The skin draws its own caption; no maximise box, no taskbar entry.
  if (!wnd->Create(start.host_window, "tovulogin", uikit::WS_VISIBLE | uikit::WS_POPUP,
                   uikit::WS_EX_WINDOWEDGE | uikit::WS_EX_TOOLWINDOW)) {
    std::fprintf(stderr, "Logon: the sign-in window could not be created\n");
    return 0;
  }
  LogonMessage open;
  open.kind = Kind::kOpen;
  open.window = wnd->GetHWND();
  delegate.Send(open);

  // A quit, a message that does not parse, or the service gone: the window
  // ends with 0.
  channel->Watch([&wnd, channel](std::optional<std::string> text) {
    const std::optional<LogonMessage> m = text ? DecodeLogonMessage(*text) : std::nullopt;
    if (m && m->kind == Kind::kTakeOver) {
      wnd->TakeOver(m->window, m->event_id);
      return;
    }
    if (text && !(m && m->kind == Kind::kQuit))
      std::fprintf(stderr, "Logon: a message that does not parse\n");
    channel->StopWatching();
    uikit::QuitMessageLoop();
  });
  const int result = wnd->ShowModal();
  channel->StopWatching();
  return result;
}

}  // namespace
}  // namespace tovu::account

int main(int argc, char** argv) {
  using namespace tovu;
  using namespace tovu::account;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<platform::Channel> channel =
      platform::OpenInheritedChannel(platform::FindChannelSwitch(args));
  if (!channel) return 2;
  const std::optional<std::string> first = channel->Receive();
  const std::optional<LogonMessage> start = first ? DecodeLogonMessage(*first) : std::nullopt;
  // The service reads the channel's end without a result as 0.
  if (!start || start->kind != LogonMessage::Kind::kStart) return 2;

  LogonMessage result;
  result.kind = LogonMessage::Kind::kResult;
  result.result = RunWindow(start->start, channel.get());
  channel->Send(EncodeLogonMessage(result));
  return 0;
}

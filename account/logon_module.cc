/*
 * Exports C entry points that run the sign-in window inside the calling process. TovuLogonRun
 * shows the window modally, TovuLogonTakeOver redirects the current one, and TovuLogonQuit ends
 * its loop. The toolkit and web kit are started lazily on the first run and stay up afterwards.
 */
#include "account/logon_module.h"

#include <cstdio>
#include <memory>

#include "uikit/uikit.h"
#include "uikit/wke_webkit_ui.h"

namespace {

// Set only after InitUiKit succeeds, so a failed start is retried on the next run.
bool g_ready = false;

// The toolkit, the web kit and the page's functions, once.
bool EnsureUiKit(const char* install_folder) {
  if (g_ready) return true;
  if (!tovu::uikit::InitUiKit()) return false;
  tovu::uikit::SetInstallFolder(install_folder ? install_folder : "");
  // If the web kit fails to start, the run does not fail; the page functions are simply not bound.
  if (tovu::uikit::InitializeWkeKit()) tovu::account::CLoginWnd::BindPageFunctions();
  g_ready = true;
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int TovuLogonRun(
    const tovu::account::LogonRunArgs* args) {
  using namespace tovu;
  if (args == nullptr || args->settings == nullptr || args->delegate == nullptr) return 0;
  if (!EnsureUiKit(args->install_folder)) return 0;
  auto wnd = std::make_unique<account::CLoginWnd>(*args->settings, args->delegate);
  wnd->SetSourceId(u"tovu");
  wnd->SetEventId(args->event_id ? args->event_id : u"");
  // The skin draws its own caption; no maximise box, no taskbar entry.
  if (!wnd->Create(args->host_window, "tovulogin", uikit::WS_VISIBLE | uikit::WS_POPUP,
                   uikit::WS_EX_WINDOWEDGE | uikit::WS_EX_TOOLWINDOW)) {
    std::fprintf(stderr, "Brisvane: the sign-in window could not be created\n");
    return 0;
  }
  // The handle is reported before ShowModal blocks, so the caller can use it while the window
  // runs.
  if (args->on_open) args->on_open(args->context, wnd->GetHWND());
  return wnd->ShowModal();
}

extern "C" __attribute__((visibility("default"))) void TovuLogonTakeOver(
    tovu::platform::Hwnd host_window, const char16_t* event_id) {
  using namespace tovu;
  // Does nothing when no window is current or when the handle does not belong to a CLoginWnd.
  auto* wnd = dynamic_cast<account::CLoginWnd*>(uikit::WindowImplBase::FromHWND(account::CLoginWnd::Current()));
  if (wnd != nullptr) wnd->TakeOver(host_window, event_id ? event_id : u"");
}

extern "C" __attribute__((visibility("default"))) void TovuLogonQuit() {
  // Before the first successful start there is no loop to quit, so the call is ignored.
  if (g_ready) tovu::uikit::QuitMessageLoop();
}

/*
 * Runs the uninstaller's window, which opens on the asking page, or on the last page with the
 * reason when given a refusal or when CheckSuiteFolder refuses the folder. A click on uninstallExe
 * runs the confirm callback, shows the progress page and starts RunRemoval on a worker thread. The
 * worker posts each progress value and then a done message, which HandleMessage applies on the UI
 * thread. A refusal reason passes from the worker to the UI through worker_refusal_ under
 * result_mutex_ and is written before the done message is posted. RunWindow applies the
 * second-copy rules, then creates the frameless window and runs the message loop.
 */
#include "uninstaller/uninstall_wnd.h"

#include "platform/msgwin/msgwin.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "uikit/uikit.h"
#include "uninstaller/uninstall_skin.h"

namespace tovu::uninstaller {
namespace {
// Progress travels in wparam as thousandths, clamped to at most 100 first: 98.525 is posted as
// 98525 and shown again as 98.525.
constexpr uikit::UINT kMsgProgress = platform::kWmUser + 1;  // wparam: p * 1000
constexpr uikit::UINT kMsgDone = platform::kWmUser + 2;
}  // namespace

CUninstallWnd::CUninstallWnd(RemovalOptions options, std::function<void()> confirm,
                             std::string refusal)
    : options_(std::move(options)), confirm_(std::move(confirm)), refusal_(std::move(refusal)) {}

// Joining here keeps the worker, which captures this, from outliving the window object.
CUninstallWnd::~CUninstallWnd() {
  if (worker_.joinable()) worker_.join();
}

void CUninstallWnd::InitWindow() {
  ApplyUninstallerLook(GetNativeWindow());
  if (auto* tab = FindControl<uikit::CTabLayoutUI>("tab")) tab->SelectItem(0);
  if (auto* bar = FindControl<uikit::CProgressUI>("Installationprogress")) {
    bar->SetMinValue(0);
    bar->SetMaxValue(100);
  }
  std::string why = refusal_;
  // An empty install_folder is not checked here; RunRemoval checks the folder again when the
  // removal starts.
  if (why.empty() && !options_.install_folder.empty()) CheckSuiteFolder(options_.install_folder, &why);
  if (!why.empty()) ShowRefusal(why);
}

void CUninstallWnd::ShowRefusal(const std::string& why) {
  if (auto* l = FindControl<uikit::CLabelUI>("doneText")) l->SetText(RefusalText(why));
  if (auto* b = FindControl<uikit::CButtonUI>("UninstallFinish")) b->SetText("关闭");
  if (auto* tab = FindControl<uikit::CTabLayoutUI>("tab")) tab->SelectItem(2);
}

void CUninstallWnd::ShowProgress(double p) {
  if (auto* l = FindControl<uikit::CLabelUI>("showInstallProText")) l->SetText(PercentLabel(p));
  if (auto* bar = FindControl<uikit::CProgressUI>("Installationprogress"))
    bar->SetValue(ProgressBarValue(p));
  if (auto* l = FindControl<uikit::CLabelUI>("showInstallProText2")) l->SetText(ProgressLabel(p));
}

void CUninstallWnd::Notify(uikit::TNotifyUI& msg) {
  if (msg.sType != "click" || !msg.pSender) return;
  const std::string& name = msg.pSender->GetName();
  if (name == "closebtn" || name == "closebtn3" || name == "UninstallFinish" || name == "return") {
    Close();
  } else if (name == "minbtn" || name == "minbtn2") {
    ShowWindow(platform::kSwMinimize);
  } else if (name == "uninstallExe" && !worker_.joinable()) {
    if (confirm_) confirm_();
    if (auto* tab = FindControl<uikit::CTabLayoutUI>("tab")) tab->SelectItem(1);
    platform::Hwnd hwnd = GetHWND();
    // The worker gets its own copy of the options and the window handle, captured by value.
    RemovalOptions options = options_;
    worker_ = std::thread([this, hwnd, options] {
      std::string why;
      const bool removed = RunRemoval(options, [hwnd](double p) {
        platform::PostMsg(hwnd, kMsgProgress, static_cast<uikit::WPARAM>(ClampProgress(p) * 1000), 0);
      }, &why);
      if (!removed) {
        std::lock_guard<std::mutex> lock(result_mutex_);
        // A refusal without a reason still leaves worker_refusal_ non-empty, so HandleMessage
        // shows the refusal page and not the done page.
        worker_refusal_ = why.empty() ? "refused" : why;
      }
      platform::PostMsg(hwnd, kMsgDone, 0, 0);
    });
  }
}

uikit::LRESULT CUninstallWnd::HandleMessage(uikit::UINT msg, uikit::WPARAM wparam,
                                            uikit::LPARAM lparam, bool& handled) {
  if (msg == kMsgProgress) {
    ShowProgress(static_cast<double>(wparam) / 1000);
    handled = true;
  } else if (msg == kMsgDone) {
    std::string why;
    {
      std::lock_guard<std::mutex> lock(result_mutex_);
      why = worker_refusal_;
    }
    if (!why.empty()) ShowRefusal(why);
    else if (auto* tab = FindControl<uikit::CTabLayoutUI>("tab")) tab->SelectItem(2);
    handled = true;
  }
  return 0;
}

// Ending the loop makes RunMessageLoop return, and its value becomes the program's exit code in
// RunWindow.
void CUninstallWnd::OnFinalMessage() { uikit::QuitMessageLoop(0); }

int RunWindow(const RemovalOptions& options, const std::string& refusal,
              std::function<void()> confirm) {
  // Copies of this installation's uninstaller only: another installation's
  // one removes another folder.
  const std::string own_folder = platform::InstallFolder();
  auto own = platform::FindProcessesIn(own_folder, "Unwinder.exe");
  // More than one copy from this folder: when a copy's window already exists this one exits with
  // 0; otherwise the copies are ended and this run goes on.
  if (own.size() > 1) {
    if (platform::FindMsgWindow(std::string(kWindowClass), std::string(kWindowTitle))) return 0;
    // Earlier copies without a window hang: end them.
    platform::TerminateProcessesIn(own_folder, "Unwinder.exe");
  }
  if (!uikit::InitUiKit()) return 1;
  CUninstallWnd window(options, std::move(confirm), refusal);
  // Frameless: the skin draws the suite's title bar with its own buttons.
  if (!window.Create(0, kWindowTitle,
                     uikit::WS_POPUP | uikit::WS_SYSMENU | uikit::WS_MINIMIZEBOX |
                         uikit::WS_VISIBLE))
    return 1;
  window.CenterWindow();
  window.ShowWindow(platform::kSwShow);
  return uikit::RunMessageLoop();
}

}  // namespace tovu::uninstaller

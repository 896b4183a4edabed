/*
 * Runs the modal exit-or-minimise prompt. Run creates it over an optional owner. InitWindow sizes
 * it for the DPI and preselects the controls from the saved close settings. Notify records the
 * user's option in settings_, and Confirm saves it and ends the modal loop with 1. A registered
 * hook is called once the prompt is running.
 */
#include "hub/ui/exit_mini_wnd.h"

#include "common/text.h"
#include "hub/core/hub_log.h"
#include "taskkit/thread.h"
#include "uikit/controls.h"
#include "uikit/uikit.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "ExitWnd";
constexpr char kMinimiseToTaskBar[] = "最小化到任务栏";
// The skin's size at 96 DPI.
constexpr int kBaseWidth = 360;
constexpr int kBaseHeight = 200;

std::function<void(CExitMiniWnd*)>& show_hook() {
  // Allocated and never freed, so the hook stays usable even during static destruction.
  static auto* hook = new std::function<void(CExitMiniWnd*)>();
  return *hook;
}

}  // namespace

void CExitMiniWnd::SetShowHook(std::function<void(CExitMiniWnd*)> hook) {
  show_hook() = std::move(hook);
}

int CExitMiniWnd::Run(uikit::WindowImplBase* owner, const std::string& install_folder,
                      CloseSettings* picked, bool tray) {
  if (!uikit::InitUiKit()) return 0;
  auto* prompt = new CExitMiniWnd(install_folder, tray);
  if (!prompt->Create(owner ? owner->GetHWND() : 0, "ExitWnd",
                      uikit::WS_POPUP | uikit::WS_CLIPCHILDREN, uikit::WS_EX_TOOLWINDOW)) {
    HUB_LOG(kTag) << "exit prompt: skin missing";
    delete prompt;
    return 0;
  }
  prompt->CenterWindow();
  if (show_hook()) {
    // By handle: the prompt may be gone before the task runs.
    const platform::Hwnd hwnd = prompt->GetHWND();
    // The task is posted before ShowModal, so it runs inside the modal loop once the prompt is up.
    taskkit::PostTaskToCurrentThread([hwnd] {
      auto* w = dynamic_cast<CExitMiniWnd*>(WindowImplBase::FromHWND(hwnd));
      // The hook is checked again because it may have been cleared after the task was posted.
      if (w && show_hook()) show_hook()(w);
    });
  }
  prompt->picked_ = picked;
  return prompt->ShowModal();  // deletes the prompt on the way out
}

void CExitMiniWnd::InitWindow() {
  ApplyDpi(GetDpi());
  settings_ = ReadCloseSettings(folder_);
  if (auto* exit = FindControl<uikit::COptionUI>("btn_exit"))
    exit->Selected(settings_.quits);
  if (auto* mini = FindControl<uikit::COptionUI>("btn_mini")) {
    mini->Selected(!settings_.quits);
    if (!tray_) mini->SetText(kMinimiseToTaskBar);
  }
  if (auto* note = FindControl("tray_note")) note->SetVisible(!tray_);
  if (auto* box = FindControl<uikit::CCheckBoxUI>("btn_no_remind"))
    box->SetCheck(!settings_.remind);
  // Set last, so the notifications caused by the Selected calls above are ignored by Notify.
  ready_ = true;
}

void CExitMiniWnd::ApplyDpi(int dpi) {
  const double scale = dpi / 96.0;
  // Adding 0.5 rounds to the nearest pixel; for example, 144 DPI gives a scale of 1.5 and a client
  // area of 540×300.
  ResizeClient(static_cast<int>(kBaseWidth * scale + 0.5), static_cast<int>(kBaseHeight * scale + 0.5));
  CenterWindow();
}

void CExitMiniWnd::Notify(uikit::TNotifyUI& msg) {
  if (!ready_ || !msg.pSender) return;
  if (msg.sType != "click" && msg.sType != "selectchanged") return;
  const std::string& name = msg.pSender->GetName();
  // An option's state, not the click, decides: selecting one option also
  // reports the other one it switched off.
  if (EqualsIgnoreAsciiCase(name, "btn_mini") || EqualsIgnoreAsciiCase(name, "btn_exit")) {
    auto* option = dynamic_cast<uikit::COptionUI*>(msg.pSender);
    // Only the option that ends up selected sets quits; the notification for the one switched off
    // is skipped.
    if (option && option->IsSelected()) settings_.quits = EqualsIgnoreAsciiCase(name, "btn_exit");
    return;
  }
  if (msg.sType != "click") return;
  if (EqualsIgnoreAsciiCase(name, "btn_cancel") || EqualsIgnoreAsciiCase(name, "closebtn")) {
    Close(0);
  } else if (EqualsIgnoreAsciiCase(name, "btn_confirm")) {
    Confirm();
  }
}

void CExitMiniWnd::Confirm() {
  auto* box = FindControl<uikit::CCheckBoxUI>("btn_no_remind");
  // A missing check box counts as unchecked, so reminding stays on.
  settings_.remind = !(box && box->GetCheck());
  if (!SaveCloseSettings(folder_, settings_)) HUB_LOG(kTag) << "exit.ini not written";
  // |picked| receives the settings even when writing exit.ini failed.
  if (picked_) *picked_ = settings_;
  Close(1);
}

uikit::LRESULT CExitMiniWnd::HandleMessage(uikit::UINT msg, uikit::WPARAM wparam,
                                           uikit::LPARAM lparam, bool& handled) {
  if (msg == uikit::WM_DPICHANGED) {
    // The new DPI comes from the low word of wparam.
    ApplyDpi(static_cast<int>(wparam & 0xffff));
    handled = true;
  }
  return 0;
}

}  // namespace tovu::hub

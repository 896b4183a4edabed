/*
 * Bridges callbacks from the account library to the main window. OnShowInfo hands a heap copy of
 * the user record to whichever window SetAccountSummaryWindow last named, by posting
 * WM_GETLOGININFO. The two login callbacks copy their text and post the rest of the work to the
 * main thread. There the current CMainWnd, if one still exists, is updated.
 */
#include "hub/ui/account_callbacks.h"

#include <atomic>
#include <cstring>
#include <string>

#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/ui/main_wnd.h"
#include "hub/core/main_wnd_rules.h"
#include "taskkit/thread.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";
constexpr int kLoginSucceeded = 1;
// OnShowInfo copies kLoginRecordSize bytes out of this struct, so both sizes must agree.
static_assert(sizeof(account::TOVUShowInfo) == kLoginRecordSize);

std::atomic<platform::Hwnd> g_summary_hwnd{0};

}  // namespace

void SetAccountSummaryWindow(platform::Hwnd hwnd) { g_summary_hwnd = hwnd; }

void OnShowInfo(account::TOVUShowInfo info) {
  // The receiver of WM_GETLOGININFO owns the copy once the post succeeds; otherwise it is freed
  // here.
  auto* copy = new char[kLoginRecordSize];
  std::memcpy(copy, &info, kLoginRecordSize);
  if (!g_summary_hwnd ||
      !platform::PostMsg(g_summary_hwnd, WM_GETLOGININFO, reinterpret_cast<platform::WPARAM>(copy), 0))
    delete[] copy;
}

void OnLoginDone(platform::Hwnd, int32_t result, const char* text) {
  // The text is copied now so the posted task never uses the library's pointer.
  const std::string message = text ? text : "";
  taskkit::PostTask(kMainThreadId, [result, message] {
    HUB_LOG(kTag) << (result == kLoginSucceeded ? "Login Success " : "Login Failed ") << message;
    // The window may be gone by now.
    if (CMainWnd* w = CMainWnd::Instance())
      w->SetSignedIn(result == kLoginSucceeded);
  });
}

void OnTemplateLoginDone(platform::Hwnd, int32_t result, const char* text) {
  const std::string message = text ? text : "";
  taskkit::PostTask(kMainThreadId, [result, message] {
    CMainWnd* w = CMainWnd::Instance();
    if (result != kLoginSucceeded) {
      HUB_LOG(kTag) << "Login Failed By PPT";
      return;
    }
    HUB_LOG(kTag) << "Login Success By PPT";
    if (!w) return;
    w->SetSignedIn(true);
    // On success, a template id found in the text is posted on as WM_TEMPLATEAFTERLOGIN, with the
    // id as WPARAM.
    if (std::optional<int> id = TemplateIdOfLoginText(message))
      w->PostToMainWnd(WM_TEMPLATEAFTERLOGIN, static_cast<platform::WPARAM>(*id), 0);
  });
}

}  // namespace tovu::hub

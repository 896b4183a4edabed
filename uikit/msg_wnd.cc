#include "uikit/msg_wnd.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "uikit/uikit.h"

namespace tovu::uikit {
namespace {

std::function<void(CMsgWnd*)>& show_hook() {
  static auto* hook = new std::function<void(CMsgWnd*)>();
  return *hook;
}

// Boxes being shown, innermost last.
std::vector<CMsgWnd*>& open_boxes() {
  static auto* boxes = new std::vector<CMsgWnd*>();
  return *boxes;
}

bool IsOpen(CMsgWnd* box) {
  auto& boxes = open_boxes();
  return std::find(boxes.begin(), boxes.end(), box) != boxes.end();
}

}  // namespace

void CMsgWnd::SetShowHook(std::function<void(CMsgWnd*)> hook) { show_hook() = std::move(hook); }

int CMsgWnd::MsgBox(Hwnd owner, const std::string& text, const std::string& caption) {
  if (!InitUiKit()) return 0;
  auto* box = new CMsgWnd(text, caption);
  if (!box->Create(owner, "msgwnd", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW)) {
    delete box;
    return 0;
  }
  box->CenterWindow();
  // The first box disables every other visible window of the process.
  std::vector<WindowImplBase*> disabled;
  if (open_boxes().empty()) {
    for (WindowImplBase* w : Windows()) {
      auto* widget = static_cast<GtkWidget*>(w->GetNativeWindow());
      if (w == box || !w->IsVisible() || !gtk_widget_get_sensitive(widget)) continue;
      gtk_widget_set_sensitive(widget, FALSE);
      disabled.push_back(w);
    }
  }
  open_boxes().push_back(box);
  if (show_hook()) {
    g_idle_add([](gpointer p) -> gboolean {
      auto* b = static_cast<CMsgWnd*>(p);
      if (IsOpen(b) && show_hook()) show_hook()(b);
      return G_SOURCE_REMOVE;
    }, box);
  }
  int result = box->ShowModal();  // the box deletes itself on the way out
  auto& boxes = open_boxes();
  boxes.erase(std::remove(boxes.begin(), boxes.end(), box), boxes.end());
  std::vector<WindowImplBase*> alive = Windows();
  for (WindowImplBase* w : disabled) {
    if (std::find(alive.begin(), alive.end(), w) != alive.end() && w->GetNativeWindow())
      gtk_widget_set_sensitive(static_cast<GtkWidget*>(w->GetNativeWindow()), TRUE);
  }
  return result;
}

std::string CMsgWnd::GetCaption() const {
  CControlUI* c = FindControl("CaptionTitle");
  return c ? c->GetText() : std::string();
}

std::string CMsgWnd::GetMessageText() const {
  CControlUI* c = FindControl("MessageText");
  return c ? c->GetText() : std::string();
}

void CMsgWnd::InitWindow() {
  if (CControlUI* c = FindControl("CaptionTitle")) c->SetText(caption_);
  if (CControlUI* c = FindControl("MessageTitle")) c->SetText("");
  if (!text_.empty()) {
    if (CControlUI* edit = FindControl("MessageEdit")) edit->SetVisible(false);
    if (CControlUI* label = FindControl("MessageText")) {
      label->SetText(text_);
      label->SetVisible(true);
    }
  }
  if (CControlUI* c = FindControl("confirm_btn")) c->SetText("确定");
  if (CControlUI* c = FindControl("cancel_btn")) c->SetText("取消");
}

void CMsgWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != "click" || !msg.pSender) return;
  const std::string& name = msg.pSender->GetName();
  if (name == "confirm_btn") {
    Close(1);
  } else if (name == "cancel_btn" || name == "closebtn") {
    Close(0);
  } else if (name == "minbtn") {
    SendMsg(platform::kWmSysCommand, platform::kScMinimize);
  } else if (name == "maxbtn") {
    SendMsg(platform::kWmSysCommand, platform::kScMaximize);
  } else if (name == "restorebtn") {
    SendMsg(platform::kWmSysCommand, platform::kScRestore);
  }
}

void CMsgWnd::OnFinalMessage() { delete this; }

}  // namespace tovu::uikit

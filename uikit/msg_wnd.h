// The suite's message box, skin "msg.xml": "CaptionTitle", "closebtn",
// "MessageTitle", "mid_layout" with "MessageText" and the edit
// "MessageEdit", buttons "confirm_btn" ("确定") and "cancel_btn" ("取消").
//
// MsgBox runs the box modally: the owner (when it is ours) is disabled,
// and while this is the only box open every other visible window of the
// process is disabled too; all are enabled again at the end. It returns 1
// for "confirm_btn" and 0 for "cancel_btn", "closebtn" or a close request.
//
// Threads: UI thread. The kit must be initialised (InitUiKit); without a
// display MsgBox returns 0 at once.
#pragma once

#include <functional>
#include <string>

#include "uikit/window_impl_base.h"

namespace tovu::uikit {

class CMsgWnd : public WindowImplBase {
 public:
  static int MsgBox(Hwnd owner, const std::string& text,
                        const std::string& caption = "提示");

  // Called with each box once it is shown, before the user can act: lets
  // automation and tests read and answer it. Empty to remove.
  static void SetShowHook(std::function<void(CMsgWnd*)> hook);

  std::string GetCaption() const;
  std::string GetMessageText() const;

 protected:
  std::string GetWindowClassName() const override { return "MsgWnd"; }
  std::string GetSkinFile() override { return "msg.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  void OnFinalMessage() override;

 private:
  CMsgWnd(std::string text, std::string caption) : text_(std::move(text)), caption_(std::move(caption)) {}
  std::string text_;
  std::string caption_;
};

}  // namespace tovu::uikit

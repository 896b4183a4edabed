// Controls of a skin, found by name (the builder id) through the window.
//
// A control wraps the toolkit widget the skin made; the window owns the
// wrappers and they live as long as the window. Only the UI thread uses
// them. Notifications go to the window's Notify hook (see window_impl_base.h)
// with these types:
//   "click"         a button, option or check box was clicked
//   "selectchanged" an option or check box changed its state
//   "textchanged"   an edit's text changed; "return" Enter in an edit
//   "timer"         a window timer fired (wParam: timer id)
//   "animationstop" an animated image played its last frame
//   "windowinit"    the window was built and initialised
#pragma once

#include <cstdint>
#include <string>

namespace tovu::uikit {

class WindowImplBase;

class CControlUI {
 public:
  CControlUI(WindowImplBase* window, void* widget, std::string name);
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  const std::string& GetName() const { return name_; }
  WindowImplBase* GetWindow() const { return window_; }
  // Called by the window that wraps the skin, for controls that their widget
  // owns (null when the window goes).
  virtual void Attach(WindowImplBase* window, const std::string& name) {
    window_ = window;
    name_ = name;
  }
  // The toolkit widget (GtkWidget*), for code inside uikit and tests.
  void* GetNativeWidget() const { return widget_; }

  virtual std::string GetText() const { return {}; }
  virtual void SetText(const std::string& text) {}
  void SetVisible(bool visible);
  bool IsVisible() const;
  void SetEnabled(bool enabled);
  bool IsEnabled() const;
  void SetFocus();

 protected:
  WindowImplBase* window_;
  void* const widget_;
  std::string name_;
};

// A push button. "click".
class CButtonUI : public CControlUI {
 public:
  using CControlUI::CControlUI;
  std::string GetText() const override;
  void SetText(const std::string& text) override;
};

class CLabelUI : public CControlUI {
 public:
  using CControlUI::CControlUI;
  std::string GetText() const override;
  void SetText(const std::string& text) override;
};

// An option of a radio group (or a toggle button). "click" and
// "selectchanged" on every change of state.
class COptionUI : public CButtonUI {
 public:
  using CButtonUI::CButtonUI;
  bool IsSelected() const;
  void Selected(bool selected);
};

// A check box: an option that is not part of a group.
class CCheckBoxUI : public COptionUI {
 public:
  using COptionUI::COptionUI;
  bool GetCheck() const { return IsSelected(); }
  void SetCheck(bool check) { Selected(check); }
};

class CEditUI : public CControlUI {
 public:
  using CControlUI::CControlUI;
  std::string GetText() const override;
  void SetText(const std::string& text) override;
  void SetReadOnly(bool read_only);
};

// Pages of a tab layout (a notebook or a stack in the skin).
class CTabLayoutUI : public CControlUI {
 public:
  using CControlUI::CControlUI;
  bool SelectItem(int index);
  int GetCurSel() const;
  int GetCount() const;
};

class CProgressUI : public CControlUI {
 public:
  using CControlUI::CControlUI;
  void SetMinValue(int value) { min_ = value; }
  void SetMaxValue(int value) { max_ = value; }
  void SetValue(int value);
  int GetValue() const { return value_; }

 private:
  int min_ = 0, max_ = 100, value_ = 0;
};

// A still picture from the skin bundle ("logo.png").
class CImageUI : public CControlUI {
 public:
  using CControlUI::CControlUI;
  bool SetImage(const std::string& skin_image);
};

// Animated image: frames "<imgdir>/<n>.png" of the skin bundle, one every
// |ellapse| ms, from |frameid| to |framecount|, once or looping. In a skin:
//   <object class="CountdownUI" id="show_gif">
//     <property name="imgdir">countdown</property>
//     <property name="ellapse">22</property>
//     <property name="framecount">86</property>
//     <property name="frameid">1</property>
//     <property name="loop">false</property>
//   </object>
// Sends "animationstop" after the last frame of a single run.
class CAnimationUI : public CControlUI {
 public:
  CAnimationUI(WindowImplBase* window, void* widget, std::string name);
  ~CAnimationUI() override;
  void StartAnimation();
  void StopAnimation();
  bool IsPlaying() const { return source_ != 0; }
  int GetCurrentFrame() const { return frame_; }

 private:
  static int OnTick(void* self);
  bool ShowFrame(int frame);
  unsigned source_ = 0;
  int frame_ = 0;
};

}  // namespace tovu::uikit

// Tray icon and its pop-up menu.
//
// CTrayIcon shows a status icon: a StatusNotifier item
// (libayatana-appindicator3) where the desktop hosts them, else an icon in
// the old X11 tray (our fallback). Its menu is a CMyMenuWnd built from a
// skin ("menu.xml": a GtkMenu "menu" whose items' ids are their names).
// StatusNotifier hosts show that menu themselves (the indicator menu); with
// the X11 tray a right click sends the owner |callback_message| with
// lParam = WM_RBUTTONUP, and the owner opens the menu as its own window
// (CMyMenuWnd::ShowWindowAtPointer).
// Choosing an item sends the owner window |command_message| with wParam
// pointing to a MenuCommand, valid during the call (so nothing leaks when
// the owner is gone). Activation sends |callback_message| with wParam =
// icon id and lParam = WM_LBUTTONUP:
//   X11 tray:         a left click ("activate"); a right click sends
//                     WM_RBUTTONUP instead.
//   StatusNotifier:   the host decides: its "Activate" (a left click on
//                     KDE Plasma and others) and "SecondaryActivate" (a
//                     middle click) activate; hosts that always show the
//                     menu on a left click leave its first item to show the
//                     window (docs/uikit.md lists the desktops).
//
// Threads: UI thread. Ownership: the creator owns both objects; the owner
// window must outlive them (remove the icon in WM_DESTROY handling).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/window_impl_base.h"

namespace tovu::uikit {

struct MenuCommand {
  std::string name;  // the item's name, e.g. "menu_main"
};

class CMyMenuWnd {
 public:
  CMyMenuWnd() = default;
  ~CMyMenuWnd();
  CMyMenuWnd(const CMyMenuWnd&) = delete;
  CMyMenuWnd& operator=(const CMyMenuWnd&) = delete;

  // Builds the menu from |skin|. False when the skin has no menu "menu".
  bool Init(WindowImplBase* owner, const std::string& skin, UINT command_message);
  // Names of the items, in menu order; their texts.
  std::vector<std::string> ItemNames() const;
  std::string ItemText(const std::string& name) const;
  // Chooses an item as a click would. False when there is no such item.
  bool Activate(const std::string& name);
  void* GetNativeMenu() const { return menu_; }  // GtkMenu*

  // The menu as the suite's own small window: one flat button per item, in
  // menu order, named and labelled as the items. Its top-left corner goes
  // to the pointer raised by |raise| pixels (ShowWindowAtPointer) or to
  // (x, y), kept inside the monitor's work area. An open menu window closes
  // first. Choosing an item closes the window, then sends the command as
  // Activate does; a click outside it or Escape closes it. False when there
  // is no menu or no pointer.
  bool ShowWindowAtPointer(int raise);
  bool ShowWindowAt(int x, int y);
  void CloseWindow();
  bool IsWindowOpen() const { return window_ != nullptr; }
  // GtkWindow*, null when closed; its buttons are named after the items.
  void* GetMenuWindow() const { return window_; }

 private:
  static void OnItem(void* item, void* self);
  WindowImplBase* owner_ = nullptr;
  UINT command_message_ = 0;
  void* menu_ = nullptr;
  void* window_ = nullptr;  // GtkWindow* of the open menu window
};

// Whether the desktop shows tray icons at all: a StatusNotifier host is
// registered on the session bus, or an X11 system tray manager owns the
// screen's tray selection. Without either an icon is shown nowhere, so a
// window hidden "to the tray" could not be brought back. Asked anew on each
// call (a panel may start or end).
bool TrayHostAvailable();
// Replaces the check above (automation and tests); empty restores it.
void SetTrayHostProbe(std::function<bool()> probe);

class CTrayIcon {
 public:
  CTrayIcon() = default;
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // |icon| is an icon name of the theme or a path to a picture file.
  bool Create(WindowImplBase* owner, const std::string& id, const std::string& icon,
              const std::string& tooltip, UINT callback_message, const std::string& menu_skin,
              UINT command_message, int icon_id = 1);
  void Remove();
  bool IsCreated() const { return indicator_ != nullptr; }
  CMyMenuWnd* menu() { return &menu_; }
  // What the icon's activation does; for automation and tests.
  void Activate();
  // A right click on the X11 tray icon: WM_RBUTTONUP to the owner.
  void ContextClick();
  void SecondaryActivate();
  // The X11 tray icon (GtkStatusIcon*) while the fallback is in use, else
  // null.
  void* GetFallbackIcon() const;
  const std::string& id() const { return id_; }

 private:
  WindowImplBase* owner_ = nullptr;
  UINT callback_message_ = 0;
  int icon_id_ = 1;
  void* indicator_ = nullptr;  // AppIndicator*
  std::string id_;
  CMyMenuWnd menu_;
};

}  // namespace tovu::uikit

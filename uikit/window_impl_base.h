// The window base every window of the suite derives from.
//
// A window is built from a skin (a GtkBuilder file in the program's bundle,
// see uikit.h): either an object "window" that is a window, or an object
// "root" that the base puts into a new window. Every window also registers a
// message window with its class name and title, so other processes find it
// with platform::FindMsgWindow and post or send it messages; those messages, the
// base's own (timers, DPI changes, close requests) and local SendMsg
// calls all arrive at HandleMessage on the UI thread.
//
// Hooks, in the order they run:
//   GetWindowClassName, GetSkinFile   asked by Create()
//   InitWindow                        once the skin is built and controls exist
//   Notify                            control events ("click", ...; controls.h)
//   HandleMessage                     every message; set |handled| to stop the
//                                     base's default handling
//   OnFinalMessage                    after the window is gone; may delete this
//
// Default handling: kWmClose closes with 0; kWmSysCommand kScMinimize,
// kScMaximize, kScRestore and kScClose act; kWmTovuShowWindow,
// kWmTovuSetForeground and kWmTovuQueryIconic (requests from other
// processes) show, raise or answer; kWmTimer becomes a "timer" notification.
// The title bar's close button sends kWmClose.
//
// Threads: UI thread only. Ownership: the creator owns the object; a window
// that deletes itself does so in OnFinalMessage.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/msgwin/msgwin.h"
#include "uikit/controls.h"

namespace tovu::uikit {

using platform::Hwnd;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

#ifndef _WIN32
// Window styles understood by Create(), with their Windows values.
inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr std::uint32_t WS_POPUP = 0x80000000;       // no frame or title bar
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;     // shown at once
inline constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;     // frame and title bar
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000;  // resizable
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008;      // kept above others
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080;   // no taskbar entry
inline constexpr std::uint32_t WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr std::uint32_t WS_EX_LAYERED = 0x00080000;    // see-through where composited

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_DPICHANGED = 0x02E0;  // wParam: new DPI in both words
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
#endif

// Between windows of different processes, when one is modal to the other
// (the account service's sign-in window over the hub):
// kWmTovuQueryNativeWindow asks for the toolkit's window id (the X11
// window; 0 when there is none), kWmTovuModalPeer tells the owner that the
// window in wParam is modal to it (lParam 1) or has ended (lParam 0).
inline constexpr UINT kWmTovuQueryNativeWindow = 0x03A0;
inline constexpr UINT kWmTovuModalPeer = 0x03A1;

struct TNotifyUI {
  std::string sType;
  CControlUI* pSender = nullptr;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class WindowImplBase {
 public:
  WindowImplBase();
  virtual ~WindowImplBase();
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // Builds the window from the skin. |owner| may be a window of this process
  // (the new one stays above it and is centred on it) or of another process
  // (the new one is transient for that window where the toolkit allows,
  // centred on the screen and kept above; shown modally, it tells the owner,
  // which refuses pointer and key input meanwhile and raises this window on
  // a click). Style flags: see
  // above; without WS_VISIBLE the window starts hidden. Size <= 0 keeps the
  // skin's size; a size larger than the work area is cut to it. False when the skin is missing or broken.
  bool Create(Hwnd owner, const std::string& title, std::uint32_t style,
              std::uint32_t ex_style = 0, int x = -1, int y = -1, int cx = 0, int cy = 0);
  bool IsCreated() const { return native_ != nullptr; }

  // Handle of the window's message window (0 when registration failed).
  Hwnd GetHWND() const { return hwnd_; }
  // The toolkit window (GtkWindow*), for code inside uikit and tests.
  void* GetNativeWindow() const { return native_; }

  void CenterWindow();
  // kSwHide, kSwShow, kSwShowNormal, kSwRestore, kSwShowMinimized,
  // kSwMinimize, kSwShowMaximized, kSwShowNoActivate.
  void ShowWindow(int show_command = platform::kSwShow);
  void BringToFront();
  // Starts moving the window with the pointer, as a press on a caption
  // does; for frameless windows whose page draws its own title bar. Does
  // nothing unless a pointer button is down.
  void BeginMoveDrag();
  bool IsVisible() const;
  // Runs |done| once on the UI thread right after the window's next painted
  // frame (the frame clock's after-paint), or at once when the window is not
  // shown. |done| must not outlive what it refers to by itself: a window
  // destroyed first may never run it.
  void RunAfterNextPaint(std::function<void()> done);
  bool IsMinimized() const;
  bool IsMaximized() const;
  void SetTitle(const std::string& title);
  void ResizeClient(int cx, int cy);
  void GetSize(int* cx, int* cy) const;
  // Kept within the work area, so that a large minimum on a small screen
  // cannot push the window past it.
  void SetMinSize(int cx, int cy);

  // Shows the window modally: the owner (when it is ours) is disabled until
  // the window closes, one of another process refuses input; returns the
  // value given to Close(). Returns 0 when the main loop is asked to quit
  // meanwhile.
  int ShowModal();
  // Moves the window to another owner (0: none), as Create() would have
  // placed it; a modal window tells the old owner it ended and the new one
  // that it is modal to it.
  void SetOwner(Hwnd owner);
  Hwnd owner() const { return owner_; }
  // The window of another process that is modal to this one (0: none).
  Hwnd modal_peer() const { return modal_peer_; }
  // Closes the window (a modal one returns |result| from ShowModal). The
  // window goes away on the next turn of the loop, then OnFinalMessage runs.
  void Close(int result = 0);

  // Messages to this window, handled on the UI thread. SendMsg calls
  // HandleMessage directly; PostMsg queues through the message window.
  LRESULT SendMsg(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
  bool PostMsg(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);

  // Messages that reach HandleMessage only from this process (see
  // platform::SetLocalOnlyMessages): |messages|, for messages whose
  // parameters carry pointers, and always the base's own notifications
  // (WM_DESTROY, WM_SIZE, WM_DPICHANGED, kWmTimer), which describe this
  // window and mean nothing when another process forges them. Replaces the
  // earlier list; false without a message window.
  bool SetLocalOnlyMessages(const std::vector<UINT>& messages);

  CControlUI* FindControl(const std::string& name) const;
  template <typename T>
  T* FindControl(const std::string& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  // Window timers: kWmTimer with the id, then a "timer" notification when
  // HandleMessage leaves it unhandled. Setting an id again restarts it.
  bool SetTimer(UINT id, int elapse_ms);
  bool KillTimer(UINT id);

  // Logical dots per inch: 96 times the desktop's text scaling (Xft.dpi,
  // GDK_DPI_SCALE). The toolkit's own scale factor (GDK_SCALE) is not
  // counted: it already scales every logical pixel, so counting it again
  // would scale twice. Sizes of this class are logical pixels.
  int GetDpi() const;
  double GetDpiScale() const { return GetDpi() / 96.0; }

  // The work area of the window's monitor (logical pixels); false without
  // a monitor.
  bool GetWorkArea(int* x, int* y, int* cx, int* cy) const;

  // The window's icon in every size desktops ask for (16, 24, 32, 48, 64,
  // 128, 256), rendered from |path| (an SVG renders sharp at each size; a
  // bitmap is scaled). False when the file cannot be read.
  bool SetIcon(const std::string& path);
  // The same from a picture of the skin bundle, decoded once and scaled to
  // each size (give it the largest size: scaling down stays sharp). No
  // image library beyond the bitmap decoder is loaded for it. False when
  // the bundle has no such picture.
  bool SetIconFromSkin(const std::string& skin_picture);

  // Edge zones of a frameless window, in 96-DPI units (the skin's
  // "sizebox"): a left press inside one starts resizing the window by that
  // edge (or corner), even over a web view. All zero (the default): none.
  // Nothing happens while the window is maximised.
  void SetSizeBox(int left, int top, int right, int bottom);
  // The edge (a GdkWindowEdge value) whose zone holds the point (x, y) in
  // window coordinates, or -1; what a press there does.
  int SizeBoxEdgeAt(int x, int y) const;

  // Sends a notification to Notify (used by the controls).
  void SendNotify(CControlUI* sender, const std::string& type, WPARAM wparam = 0,
                  LPARAM lparam = 0);

  // Every created window of this process, oldest first.
  static std::vector<WindowImplBase*> Windows();
  // The window of this process with |hwnd|, or null.
  static WindowImplBase* FromHWND(Hwnd hwnd);

 protected:
  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFile() = 0;
  virtual void InitWindow() {}
  virtual void Notify(TNotifyUI& msg) {}
  virtual LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    return 0;
  }
  virtual void OnFinalMessage() {}

 private:
  friend struct WindowSignals;
  LRESULT Dispatch(UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT DefaultHandling(UINT msg, WPARAM wparam, LPARAM lparam);
  void WrapControls(void* builder);
  void DestroyNow();
  void CheckDpi();
  void AttachOwner(Hwnd owner);
  void TellOwnerModal(bool up);
  // True (and the peer raised) while a live window of another process is
  // modal to this one.
  bool BlockedByModalPeer();

  void* native_ = nullptr;  // GtkWindow*
  void* owner_native_ = nullptr;
  Hwnd hwnd_ = 0;
  Hwnd owner_ = 0;
  std::map<std::string, std::unique_ptr<CControlUI>> controls_;
  std::map<std::string, CControlUI*> attached_;  // owned by their widgets
  std::map<UINT, unsigned> timers_;
  void* modal_loop_ = nullptr;  // GMainLoop*
  int modal_result_ = 0;
  bool closing_ = false;
  int dpi_ = 96;
  int sizebox_[4] = {0, 0, 0, 0};  // left, top, right, bottom at 96 DPI
  void* sizebox_gesture_ = nullptr;  // GtkGesture*
  void* modal_guard_ = nullptr;      // GtkGesture*
  Hwnd modal_peer_ = 0;
  bool told_owner_modal_ = false;
  bool topmost_ = false;
  std::shared_ptr<bool> alive_;
};

}  // namespace tovu::uikit

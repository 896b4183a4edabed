// Message windows: how the suite's programs address one another.
//
// A message window has a class name, a title (UTF-8, may change) and a 32-bit
// handle that is unique among the windows of all processes of the user and
// never 0. Any thread of any process of the same user can find it by class
// and title, post it messages and send it messages; the window's procedure
// runs on the framework thread (taskkit) that created it, from that thread's
// loop. See docs/msgwin.md for the design.
//
// Threads:
// - CreateMessageWindow and DestroyWindow run on the framework thread that
//   owns the window; the procedure is only ever called on that thread.
// - Everything else may be called from any thread.
// - While a thread waits in SendMessage it keeps answering messages sent to
//   its own windows (a nested send back to it is handled before the outer
//   send returns); messages posted to it wait until its loop runs again.
//
// Ownership: the caller keeps WM_COPYDATA data; the receiver gets its own
// copy, valid only during the procedure call.
//
// Errors: failures return 0 / false / nullopt and are logged through GLib
// under the domain "msgwin". Nothing throws. Only processes of the same user
// can reach a window; other users' connections are refused and logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovu::platform {

using Hwnd = std::uint32_t;  // 0: no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// What WM_COPYDATA's lParam points to, on both sides.
struct COPYDATASTRUCT {
  std::uintptr_t dwData;
  std::uint32_t cbData;
  void* lpData;
};

#ifndef _WIN32
// Message numbers the suite uses (Windows keeps its own definitions).
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_SYSCOMMAND wParam values.
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// Show commands carried by WM_TOVU_SHOWWINDOW.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;
#endif

// Requests to act on another process's window; the window base in uikit/
// handles them. They lie in the system range, clear of WM_USER messages.
inline constexpr UINT WM_TOVU_SHOWWINDOW = 0x0390;     // wParam: SW_* command
inline constexpr UINT WM_TOVU_SETFOREGROUND = 0x0391;  // raise and focus
inline constexpr UINT WM_TOVU_QUERYICONIC = 0x0392;    // answer 1 when minimised

// Largest WM_COPYDATA payload carried between threads or processes.
inline constexpr std::size_t kMaxCopyDataBytes = 64 * 1024;

// Called on the owning thread for every message. For WM_COPYDATA, lParam
// points to a COPYDATASTRUCT valid only during the call.
using WindowProc = std::function<LRESULT(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam)>;

// Creates a window owned by the calling framework thread. Returns 0 when the
// calling thread is no framework thread, |proc| is empty or the runtime
// folder is unusable.
Hwnd CreateMessageWindow(const std::string& class_name, const std::string& title,
                         WindowProc proc);

// Removes the window: peers no longer find it, IsWindow() is false, queued
// and later messages are dropped and sends to it return 0. Only on the owning
// thread (false otherwise, or for an unknown handle).
bool DestroyWindow(Hwnd hwnd);

// Changes the title peers find the window by. Only for windows of this
// process; false otherwise.
bool SetWindowText(Hwnd hwnd, const std::string& title);

// Title of any reachable window.
std::optional<std::string> GetWindowText(Hwnd hwnd);

// A live window of this user with the given class (ASCII case-insensitive)
// and title (exact); nullopt matches any. The newest window wins when several
// match. Endpoints left by ended processes are removed on the way. 0 when
// none.
Hwnd FindWindow(const std::optional<std::string>& class_name,
                const std::optional<std::string>& title);

// Whether |hwnd| names a live window (of any process of the user).
bool IsWindow(Hwnd hwnd);

// Queues the message for the window's thread and returns at once. False when
// the window does not exist (or for WM_COPYDATA, which must be sent).
bool PostMessage(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Delivers the message and waits for the procedure's result. A window of the
// calling thread is called directly. 0 when the window does not exist or its
// process goes away during the call. For WM_COPYDATA, |lparam| points to the
// caller's COPYDATASTRUCT; cbData above kMaxCopyDataBytes is refused.
LRESULT SendMessage(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// SendMessage that gives up after |timeout_ms| (negative: no limit). True and
// |*result| set when the procedure answered.
bool SendMessageTimeout(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam, int timeout_ms,
                        LRESULT* result);

// Requests delivered as messages (see WM_TOVU_*); false when the window does
// not exist. IsIconic waits at most two seconds for the answer.
bool ShowWindowAsync(Hwnd hwnd, int show_command);
bool SetForegroundWindow(Hwnd hwnd);
bool IsIconic(Hwnd hwnd);

}  // namespace tovu::platform

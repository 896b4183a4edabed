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
// - While a thread waits in SendMsg it keeps answering messages sent to
//   its own windows (a nested send back to it is handled before the outer
//   send returns); messages posted to it wait until its loop runs again.
//
// Ownership: the caller keeps kWmCopyData data; the receiver gets its own
// copy, valid only during the procedure call.
//
// Errors: failures return 0 / false / nullopt and are logged through GLib
// under the domain "msgwin". Nothing throws. Only processes of the same user
// can reach a window; other users' connections are refused and logged.
//
// Limits: a window holds at most kMaxConnectionsPerWindow connections from
// peers at once (a sender keeps one per sending thread); further ones are
// closed at once and logged. When the process runs out of descriptors the
// window stops accepting for a short back-off instead of retrying at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovu::platform {

using Hwnd = std::uint32_t;  // 0: no window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr int kMaxConnectionsPerWindow = 64;

// What kWmCopyData's lParam points to, on both sides.
struct CopyDataStruct {
  std::uintptr_t dwData;
  std::uint32_t cbData;
  void* lpData;
};

// Message numbers the suite uses, with the Windows values. Named so that
// they never meet the Windows headers' macros.
inline constexpr UINT kWmNull = 0x0000;
inline constexpr UINT kWmClose = 0x0010;
inline constexpr UINT kWmQuit = 0x0012;
inline constexpr UINT kWmShowWindow = 0x0018;
inline constexpr UINT kWmCopyData = 0x004A;
inline constexpr UINT kWmSysCommand = 0x0112;
inline constexpr UINT kWmTimer = 0x0113;
inline constexpr UINT kWmUser = 0x0400;
inline constexpr UINT kWmApp = 0x8000;

// kWmSysCommand wParam values.
inline constexpr WPARAM kScSize = 0xF000;
inline constexpr WPARAM kScMove = 0xF010;
inline constexpr WPARAM kScMinimize = 0xF020;
inline constexpr WPARAM kScMaximize = 0xF030;
inline constexpr WPARAM kScClose = 0xF060;
inline constexpr WPARAM kScKeyMenu = 0xF100;
inline constexpr WPARAM kScRestore = 0xF120;

// Show commands carried by kWmTovuShowWindow.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShowMinimized = 2;
inline constexpr int kSwShowMaximized = 3;
inline constexpr int kSwShowNoActivate = 4;
inline constexpr int kSwShow = 5;
inline constexpr int kSwMinimize = 6;
inline constexpr int kSwRestore = 9;

// Requests to act on another process's window; the window base in uikit/
// handles them. They lie in the system range, clear of kWmUser messages.
inline constexpr UINT kWmTovuShowWindow = 0x0390;     // wParam: SW_* command
inline constexpr UINT kWmTovuSetForeground = 0x0391;  // raise and focus
inline constexpr UINT kWmTovuQueryIconic = 0x0392;    // answer 1 when minimised

// Largest kWmCopyData payload carried between threads or processes.
inline constexpr std::size_t kMaxCopyDataBytes = 64 * 1024;

// Called on the owning thread for every message. For kWmCopyData, lParam
// points to a CopyDataStruct valid only during the call.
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
bool SetMsgWindowText(Hwnd hwnd, const std::string& title);

// Title of any reachable window.
std::optional<std::string> GetMsgWindowText(Hwnd hwnd);

// A live window of this user with the given class (ASCII case-insensitive)
// and title (exact); nullopt matches any. The newest window wins when several
// match. Endpoints left by ended processes are removed on the way. 0 when
// none.
Hwnd FindMsgWindow(const std::optional<std::string>& class_name,
                const std::optional<std::string>& title);

// Whether |hwnd| names a live window (of any process of the user).
bool IsWindow(Hwnd hwnd);

// Queues the message for the window's thread and returns at once. False when
// the window does not exist (or for kWmCopyData, which must be sent).
bool PostMsg(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Delivers the message and waits for the procedure's result. A window of the
// calling thread is called directly. 0 when the window does not exist or its
// process goes away during the call. For kWmCopyData, |lparam| points to the
// caller's CopyDataStruct; cbData above kMaxCopyDataBytes is refused.
LRESULT SendMsg(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// SendMsg that gives up after |timeout_ms| (negative: no limit). True and
// |*result| set when the procedure answered.
bool SendMsgTimeout(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam, int timeout_ms,
                        LRESULT* result);

// Messages in |messages| reach the procedure of |hwnd| only when they come
// from this process (any thread). From another process a post of one of
// them is dropped and a send answers 0 without calling the procedure; the
// first refusal from each peer process is logged. For messages whose
// parameters carry pointers, which only mean something inside this process.
// Replaces the window's earlier list. Only for windows of this process;
// false otherwise.
bool SetLocalOnlyMessages(Hwnd hwnd, std::vector<UINT> messages);

// Requests delivered as messages (see WM_TOVU_*); false when the window does
// not exist. IsIconic waits at most two seconds for the answer.
bool ShowWindowAsync(Hwnd hwnd, int show_command);
bool SetForegroundWindow(Hwnd hwnd);
bool IsIconic(Hwnd hwnd);

}  // namespace tovu::platform

// "Logon.dll": the sign-in window as a module the account service loads
// from its own folder with the first sign-in request, so an idle service
// maps no toolkit at all. The module takes the service's own framework,
// message-window and platform code from the program (which exports its
// symbols), so the window joins the service's UI thread and registries.
//
// Threads: the service's UI thread only.
#pragma once

#include "account/login_wnd.h"

namespace tovu::account {

inline constexpr char kLogonModuleName[] = "Logon.dll";

struct LogonRunArgs {
  const LoginWndSettings* settings = nullptr;
  // The folder node.dll comes from.
  const char* install_folder = nullptr;
  LoginWndDelegate* delegate = nullptr;
  platform::Hwnd host_window = 0;
  const char16_t* event_id = u"";
  // Called once the window exists, with its handle.
  void (*on_open)(void* context, platform::Hwnd login_window) = nullptr;
  void* context = nullptr;
};

}  // namespace tovu::account

// Shows the sign-in window modally and returns its result (1, 0, -1; 0 when
// the toolkit cannot start or the window cannot be made).
extern "C" int TovuLogonRun(const tovu::account::LogonRunArgs* args);
// The open sign-in window serves a newer request: it moves to that
// requester's host window, takes its event id and comes to the front.
extern "C" void TovuLogonTakeOver(tovu::platform::Hwnd host_window, const char16_t* event_id);
// Ends an open sign-in window with 0 (the service is closing).
extern "C" void TovuLogonQuit();

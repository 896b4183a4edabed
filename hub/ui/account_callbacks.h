// Callbacks the hub hands to the account service (Plexinfo.dll). The
// library may call them on any thread; each hands its result to thread 0:
// the account summary as WM_GETLOGININFO (a heap copy of the record,
// owned by the receiver) to the main window, sign-in results as tasks
// that update the live main window.
#pragma once

#include <cstdint>

#include "hub/core/library_bindings.h"
#include "platform/msgwin/msgwin.h"

namespace tovu::hub {

// The window the account summary goes to (0: none, the record is dropped).
void SetAccountSummaryWindow(platform::Hwnd hwnd);

void OnShowInfo(account::TOVUShowInfo info);
void OnLoginDone(platform::Hwnd, std::int32_t result, const char* text);
void OnTemplateLoginDone(platform::Hwnd, std::int32_t result, const char* text);

}  // namespace tovu::hub

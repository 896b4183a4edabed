// The foreign modes of msgwin_test_peer: another user's process reaching the
// test's windows. Linux only (user ids).
#pragma once

#include <string>

#include "platform/msgwin/msgwin.h"

namespace tovu::platform::test_peer {

// "setuid": as uid 65534, find, post and send through the library.
// "euid": as euid 65534 with file access kept, post through the library
// and send raw frames. Prints what happened; returns the exit code.
int RunForeign(const std::string& how, Hwnd target);

}  // namespace tovu::platform::test_peer

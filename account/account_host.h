// Which account host addresses the account service and its sign-in window
// use: the requests and the sign-in page carry the session token, so only
// https, unless a development switch lets plain http through.
//
// Thread: pure functions (the switch is read from the environment).
#pragma once

#include <cstdlib>
#include <string>

namespace tovu::account {

// The development switch: TOVU_DEV_PLAIN_HTTP=1 in the environment of the
// account service (the hub passes its own environment on).
inline bool PlainHttpAllowedByEnvironment() {
  const char* value = std::getenv("TOVU_DEV_PLAIN_HTTP");
  return value != nullptr && std::string(value) == "1";
}

// Whether |address| (an account host or an address on it) may be used:
// https, or http with the switch.
inline bool AccountHostAllowed(const std::string& address, bool allow_plain_http) {
  if (address.rfind("https://", 0) == 0) return true;
  return allow_plain_http && address.rfind("http://", 0) == 0;
}

}  // namespace tovu::account

// Launch code: proof that a suite program started another one.
//
// Format: standard Base64 of AES-128-ECB (PKCS#7) over the decimal text of a
// time in seconds since 1970, under the 16-character launch key of the
// deployment settings (deploy_settings.h). The receiver accepts a code whose
// time is at most kLaunchCodeMaxAgeSeconds old, or at most
// kLaunchCodeMaxSkewSeconds ahead (clocks of starter and receiver may differ
// by that much; a code dated further ahead would stay valid for good).
//
// Contract: pure functions, thread-safe, no exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovu {

inline constexpr int64_t kLaunchCodeMaxAgeSeconds = 20;
inline constexpr int64_t kLaunchCodeMaxSkewSeconds = 300;

// Current time as the launch code counts it: seconds since 1970 (local time
// converted back by the C library, which gives the same count), 0 when the
// clock reads before the year 1900.
int64_t LaunchCodeNow();

// Code for |now_seconds|; empty when |key| is not 16 bytes.
std::string MakeLaunchCode(std::string_view key, int64_t now_seconds);

// The time inside |code|; 0 when the code is not Base64, does not decrypt
// under |key|, has bad padding, or does not hold a decimal number (optional
// sign and digits only, within the 64-bit range).
int64_t DecodeLaunchTime(std::string_view code, std::string_view key);

// True when -300 <= now_seconds - DecodeLaunchTime(code, key) <= 20. An
// unreadable code reads as time 0 and is therefore refused.
bool CheckLaunchCode(std::string_view code, std::string_view key,
                     int64_t now_seconds);

}  // namespace tovu

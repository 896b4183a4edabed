#include "common/launch_code.h"

#include <glib.h>

#include <charconv>

#include "common/crypto.h"

namespace tovu {

int64_t LaunchCodeNow() {
  // 0 when the local time cannot be had or lies before 1900, as the
  // Windows conversion reports it.
  GDateTime* local = g_date_time_new_now_local();
  if (!local) return 0;
  const int64_t now = g_date_time_get_year(local) < 1900 ? 0 : g_date_time_to_unix(local);
  g_date_time_unref(local);
  return now < 0 ? 0 : now;
}

std::string MakeLaunchCode(std::string_view key, int64_t now_seconds) {
  const std::string text = std::to_string(now_seconds);
  auto cipher = Aes128EcbEncrypt(text, key);
  if (!cipher) return std::string();
  return Base64Encode(*cipher);
}

int64_t DecodeLaunchTime(std::string_view code, std::string_view key) {
  auto cipher = Base64Decode(code);
  if (!cipher) return 0;
  auto plain = Aes128EcbDecrypt(*cipher, key);
  if (!plain || plain->empty()) return 0;
  std::string_view text = *plain;
  if (text.size() > 1 && text[0] == '+' && text[1] >= '0' && text[1] <= '9') {
    text.remove_prefix(1);
  }
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

bool CheckLaunchCode(std::string_view code, std::string_view key,
                     int64_t now_seconds) {
  const int64_t then = DecodeLaunchTime(code, key);
  if (then >= now_seconds) return true;
  // Unsigned difference: extreme values in a code cannot overflow it.
  const uint64_t age =
      static_cast<uint64_t>(now_seconds) - static_cast<uint64_t>(then);
  return age <= static_cast<uint64_t>(kLaunchCodeMaxAgeSeconds);
}

}  // namespace tovu

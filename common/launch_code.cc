#include "common/launch_code.h"

#include <charconv>
#include <ctime>

#include "common/crypto.h"
#include "common/local_time.h"

namespace tovu {

int64_t LaunchCodeNow() {
  const time_t now = time(nullptr);
  struct tm local = {};
  if (!LocalTimeOf(now, &local) || local.tm_year < 0) return 0;
  const time_t back = mktime(&local);
  return back < 0 ? 0 : static_cast<int64_t>(back);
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
  // Unsigned differences: extreme values in a code cannot overflow them.
  if (then >= now_seconds) {
    const uint64_t ahead = static_cast<uint64_t>(then) - static_cast<uint64_t>(now_seconds);
    return ahead <= static_cast<uint64_t>(kLaunchCodeMaxSkewSeconds);
  }
  const uint64_t age =
      static_cast<uint64_t>(now_seconds) - static_cast<uint64_t>(then);
  return age <= static_cast<uint64_t>(kLaunchCodeMaxAgeSeconds);
}

}  // namespace tovu

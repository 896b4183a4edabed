#include "plugin_support/machine_number.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "common/crypto.h"
#include "common/local_time.h"
#include "platform/registry.h"

namespace tovu::account {
namespace {

std::string RandomGuidText() {
  std::random_device device;
  unsigned char b[16];
  for (unsigned char& x : b) x = static_cast<unsigned char>(device());
  const unsigned d1 = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  char text[48];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1,
                (b[4] << 8) | b[5], (b[6] << 8) | b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

std::string LocalTimeWithMilliseconds() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  LocalTimeOf(seconds, &local);
  char text[80];  // room for any int the format could meet
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return text;
}

}  // namespace

std::optional<std::string> ReadMachineNumber() {
  return platform::RegQueryString(platform::RegHive::kCurrentUser, kMachineNumberKey,
                                  kMachineNumberValue);
}

std::string GenerateMachineNumber(const std::string& processor_id) {
  return Md5Hex(RandomGuidText() + processor_id + LocalTimeWithMilliseconds());
}

std::string EnsureMachineNumber(const std::string& processor_id) {
  std::optional<std::string> stored = ReadMachineNumber();
  if (stored && !stored->empty()) return *stored;
  const std::string fresh = GenerateMachineNumber(processor_id);
  platform::RegCreateKey(platform::RegHive::kCurrentUser, kMachineNumberKey);
  if (!platform::RegSetValue(platform::RegHive::kCurrentUser, kMachineNumberKey,
                             kMachineNumberValue, platform::RegValue::Sz(fresh))) {
    return std::string();
  }
  // Another process may have written first: the stored one is the number.
  stored = ReadMachineNumber();
  return stored && !stored->empty() ? *stored : fresh;
}

}  // namespace tovu::account

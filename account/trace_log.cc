/*
 * Appends trace entries to the INI file at path_ through WriteProfileString, converting section,
 * key and value from UTF-8 to UTF-16 first. WriteNow keys each entry by the local time of the
 * call, and SizeBytes and Delete let callers check the file's size and remove it.
 */
#include "account/trace_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/ini_profile.h"
#include "common/local_time.h"
#include "common/text.h"

namespace tovu::account {
namespace {

// Milliseconds come from the epoch count modulo 1000, so 12:05:07.042 gives 42; the seconds become
// a local calendar time through LocalTimeOf.
std::tm LocalNow(int* ms) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  *ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  LocalTimeOf(seconds, &local);
  return local;
}

}  // namespace

void TraceLog::Write(const std::string& section, const std::string& key,
                     const std::string& value) const {
  WriteProfileString(Utf8ToUtf16(section), Utf8ToUtf16(key), Utf8ToUtf16(value), path_);
}

void TraceLog::WriteNow(const std::string& section, const std::string& value) const {
  Write(section, TimeKey(), value);
}

long TraceLog::SizeBytes() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  // A failed size query, such as for a missing file, reports -1 rather than throwing.
  return ec ? -1 : static_cast<long>(size);
}

void TraceLog::Delete() const { std::remove(path_.c_str()); }

std::string TraceLog::TimeKey() {
  int ms = 0;
  const std::tm t = LocalNow(&ms);
  char key[32];
  // The fields are not zero-padded, so 9:05:07.042 gives "9:5:7:42".
  std::snprintf(key, sizeof key, "%d:%d:%d:%d", t.tm_hour, t.tm_min, t.tm_sec, ms);
  return key;
}

std::string TraceLog::ShortTimeKey() {
  int ms = 0;
  const std::tm t = LocalNow(&ms);
  char key[32];
  std::snprintf(key, sizeof key, "%d:%d:%d", t.tm_hour, t.tm_min, t.tm_sec);
  return key;
}

}  // namespace tovu::account

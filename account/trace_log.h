// "log.ini": the account service's trace of timestamped profile entries.
//
// Threads: any (the INI writer locks the file between processes).
#pragma once

#include <string>

namespace tovu::account {

inline constexpr long kTraceLogLimitBytes = 1024;

class TraceLog {
 public:
  explicit TraceLog(std::string path) : path_(std::move(path)) {}

  // [section] key = value
  void Write(const std::string& section, const std::string& key, const std::string& value) const;
  // The usual key: local time "%d:%d:%d:%d" (hour, minute, second, ms).
  void WriteNow(const std::string& section, const std::string& value) const;
  // Size of the file now, -1 when missing.
  long SizeBytes() const;
  void Delete() const;
  const std::string& path() const { return path_; }

  // "%d:%d:%d:%d" and "%d:%d:%d" of the local time now.
  static std::string TimeKey();
  static std::string ShortTimeKey();

 private:
  std::string path_;
};

}  // namespace tovu::account

// The hub's log lines while a test runs (a glog sink), to check what was
// logged in this process.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace tovu::hub::testing {

class LogCollector : public google::LogSink {
 public:
  LogCollector() { google::AddLogSink(this); }
  ~LogCollector() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*,
            const char* message, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message, length);
  }
  // How many lines hold |fragment|.
  int Count(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(fragment) != std::string::npos;
    return n;
  }
  bool Has(const std::string& fragment) { return Count(fragment) > 0; }
  // Every line so far, one a line (for failure messages).
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tovu::hub::testing

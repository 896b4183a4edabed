// Small file primitives: whole-file reads, atomic replacement, locks.
//
// Contract: thread-safe; errors are false plus an English text in |error|
// (when given) naming the path and the system's reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tovu {

// Whole file as bytes. False when it cannot be opened or read.
bool ReadFileBytes(const std::string& path, std::string* out,
                   std::string* error = nullptr);

bool PathExists(const std::string& path);

// Creates |path| holding |bytes| only if nothing exists there yet (mode
// |mode|). False when the path already exists or creation fails.
bool CreateNewFile(const std::string& path, std::string_view bytes, int mode,
                   std::string* error = nullptr);

// Replaces |path| atomically: writes a temporary file in the same folder,
// flushes it and renames it over |path|. An existing file keeps its mode; a
// new one gets |new_mode|.
bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         int new_mode, std::string* error = nullptr);

// An exclusive lock between processes (and between threads, since each
// acquisition opens its own descriptor), held until destruction.
class ExclusiveFileLock {
 public:
  // Opens or creates |lock_path| and blocks until the lock is ours.
  static std::unique_ptr<ExclusiveFileLock> Acquire(
      const std::string& lock_path, std::string* error = nullptr);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  // A descriptor here, a HANDLE on Windows.
  explicit ExclusiveFileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace tovu

// File primitives on Windows: wide-character paths from UTF-8, replacement
// through MoveFileExW, locks through LockFileEx.
#include <windows.h>

#include <algorithm>

#include "common/file_io.h"
#include "common/text.h"

namespace tovu {
namespace {

std::wstring Wide(const std::string& path) {
  const std::u16string w = Utf8ToUtf16(path);
  return std::wstring(w.begin(), w.end());
}

bool Fail(std::string* error, const std::string& what, const std::string& path) {
  if (error) *error = what + " " + path + ": system error " + std::to_string(GetLastError());
  return false;
}

bool WriteAll(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::string* out, std::string* error) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, "cannot open", path);
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof(buf), &n, nullptr)) {
      CloseHandle(h);
      return Fail(error, "cannot read", path);
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
  *out = std::move(data);
  return true;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateNewFile(const std::string& path, std::string_view bytes, int /*mode*/,
                   std::string* error) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, "cannot create", path);
  const bool ok = WriteAll(h, bytes);
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(Wide(path).c_str());
    return Fail(error, "cannot write", path);
  }
  return true;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, int /*new_mode*/,
                         std::string* error) {
  const std::string tmp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" +
                          std::to_string(GetCurrentThreadId());
  HANDLE h = CreateFileW(Wide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, "cannot create a temporary file for", path);
  const bool ok = WriteAll(h, bytes) && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok || !MoveFileExW(Wide(tmp).c_str(), Wide(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail(error, "cannot write", path);
    DeleteFileW(Wide(tmp).c_str());
    return false;
  }
  return true;
}

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::Acquire(const std::string& lock_path,
                                                              std::string* error) {
  HANDLE h = CreateFileW(Wide(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(error, "cannot open lock file", lock_path);
    return nullptr;
  }
  OVERLAPPED at = {};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    Fail(error, "cannot lock", lock_path);
    CloseHandle(h);
    return nullptr;
  }
  return std::unique_ptr<ExclusiveFileLock>(
      new ExclusiveFileLock(reinterpret_cast<std::intptr_t>(h)));
}

ExclusiveFileLock::~ExclusiveFileLock() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

}  // namespace tovu

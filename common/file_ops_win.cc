// File-system steps of common/file_ops on Windows (wide-character paths
// from UTF-8; error codes from GetLastError()).
#include <windows.h>

#include "common/file_ops_internal.h"
#include "common/text.h"

namespace tovu::file_ops_internal {
namespace {

// Copies unit by unit into a wstring, which relies on wchar_t being 16 bits on Windows; surrogate
// pairs pass through unchanged.
std::wstring Wide(const std::string& path) {
  const std::u16string w = Utf8ToUtf16(path);
  return std::wstring(w.begin(), w.end());
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

int DeleteOne(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return 0;
  const DWORD err = GetLastError();
  // Both not-found codes count as deleted, as ENOENT does on POSIX; other codes, such as access
  // denied, are returned as they are.
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? 0 : static_cast<int>(err);
}

void ClearReadOnly(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(Wide(path).c_str());
  // Reparse points (links, junctions) are left alone, like symbolic links on POSIX; only the
  // read-only attribute is cleared and every other attribute kept.
  if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetFileAttributesW(Wide(path).c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  }
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int MoveTo(const std::string& from, const std::string& to) {
  return MoveFileW(Wide(from).c_str(), Wide(to).c_str()) ? 0 : static_cast<int>(GetLastError());
}

int NameTakenError() { return ERROR_ALREADY_EXISTS; }

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // GetTempPathW returns the length without terminator on success, or the size it needs when the
  // buffer is too small; zero or anything over MAX_PATH yields an empty string.
  std::u16string w(buf, buf + (n > 0 && n <= MAX_PATH ? n : 0));
  // Trailing separators are then removed, except that a three-character drive root such as "C:\"
  // keeps its own.
  std::string out = Utf16ToUtf8(w);
  while (out.size() > 3 && IsSeparator(out.back())) out.pop_back();
  return out;
}

uint64_t TickCountMs() { return GetTickCount64(); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // A separator at index 0 ("\name") keeps that single separator as the folder, as "/" does on
  // POSIX.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

}  // namespace tovu::file_ops_internal

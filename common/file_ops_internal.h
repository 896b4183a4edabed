// The file-system steps under common/file_ops, one set per platform
// (file_ops_posix.cc, file_ops_win.cc). Internal to common/. Error codes
// are the system's (errno, or GetLastError() on Windows); 0 is success.
#pragma once

#include <cstdint>
#include <string>

namespace tovu::file_ops_internal {

// Deletes a file (never a folder); a missing file counts as deleted.
int DeleteOne(const std::string& path);
// Gives the owner write permission (clears read-only); links are left alone.
void ClearReadOnly(const std::string& path);
// Whether anything exists under the name (a dangling link too).
bool Exists(const std::string& path);
// Renames without replacing anything.
int MoveTo(const std::string& from, const std::string& to);
// The error reported when every fresh name tried was taken.
int NameTakenError();
// The system's temporary folder, without a trailing separator.
std::string TempFolder();
// A millisecond tick count (only its low 32 bits are used).
uint64_t TickCountMs();
// The folder part of |path| ("." when there is none) and a child of a folder.
std::string FolderOf(const std::string& path);
std::string BaseName(const std::string& path);
std::string Join(const std::string& folder, const std::string& name);

}  // namespace tovu::file_ops_internal

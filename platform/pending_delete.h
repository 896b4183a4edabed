// Files to delete at the next start of the hub or the uninstaller (what a
// file in use is handed to when it cannot be deleted at once).
//
// The list lives in the registry store, HKEY_CURRENT_USER
// "Software\\TovuSoft\\PendingDelete": one REG_SZ value per path, named by
// the hex digits of the path's bytes, so paths that differ only in letter
// case stay apart. It is kept apart from "Software\\TOVUINFO" so that
// removing that key is not blocked by a subkey. Thread- and process-safe
// (each change is one registry change).
#pragma once

#include <string>
#include <vector>

namespace tovu::platform {

inline constexpr char kPendingDeleteKey[] = "Software\\TovuSoft\\PendingDelete";

// Records an absolute path; false for a relative path or a registry failure.
bool ScheduleDeleteAtRestart(const std::string& path, std::string* error = nullptr);

// The recorded paths.
std::vector<std::string> PendingDeletes();

// Deletes every recorded file (or empty folder) and forgets the entries that
// are done or already gone; entries that still fail stay for the next time.
// Returns how many paths were deleted.
int ProcessPendingDeletes();

}  // namespace tovu::platform

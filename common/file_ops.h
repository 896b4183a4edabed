// Freeing a file's name when the file cannot simply be deleted, and the
// random names used for that.
//
// Contract: thread-safe; nothing throws. The steps mirror what the module
// installer and the uninstaller log, so every step's system error code is
// returned for the caller's own log texts. Deleting at the next restart is
// the platform layer's business: callers pass a scheduler.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tovu {

// |length| characters drawn from "0123456789abcdefghijklmnopqrstuvwxyz" by
// one process-wide generator, seeded on first use.
std::string RandomName(size_t length = 5);

// Marks |path| for deletion at the next restart; true when accepted.
using PendingDeleteScheduler = std::function<bool(const std::string& path)>;

// What happened to the target, step by step. Error codes are the system's
// (errno here); 0 means the step worked or was not needed.
struct FreePathResult {
  bool freed = false;        // nothing is left under the target's name
  bool deleted = false;      // the file itself is gone (not merely aside)
  int delete_error = 0;      // first delete
  int retry_error = 0;       // delete after clearing the read-only state
  int rename_error = 0;      // rename aside in the target's folder
  int move_error = 0;        // move of the aside file into the temp folder
  bool scheduled = false;    // the scheduler accepted pending_path
  std::string aside_path;    // "<folder>/<random>.del" once renamed aside
  std::string pending_path;  // the file waiting for deletion at restart
};

struct FreePathOptions {
  // Clear the read-only state (give the owner write permission) and delete
  // once more before renaming aside.
  bool clear_read_only = true;
  // Folder receiving the aside file; empty means the system temp folder.
  std::string temp_dir;
  // When set, the temp name is "<random><index>.del" (the uninstaller's
  // numbering) instead of "<random>.del".
  std::optional<int> temp_index;
  PendingDeleteScheduler schedule;  // may be empty: nothing is scheduled
};

// Makes room for a new file at |target|: delete it; if that fails, clear
// read-only and delete again (when asked); if that fails too, rename it to
// "<target folder>/<random>.del", move that into the temp folder as
// "<random>.del" and hand the moved file to the scheduler. When the move
// fails (for instance across file systems) the aside file itself is
// scheduled. A target that does not exist is already free.
FreePathResult FreeTargetPath(const std::string& target,
                              const FreePathOptions& options);

// The uninstaller's per-file step: delete, else rename aside, move to the
// temp folder as "<random><index>.del" and schedule it.
FreePathResult DeleteAside(const std::string& path, int index,
                           const PendingDeleteScheduler& schedule,
                           const std::string& temp_dir = std::string());

// The older replace step: delete, clear read-only and delete, else rename
// to "<folder>/<tick count in hex>_<name>" and schedule that name.
FreePathResult RemoveOrSchedule(const std::string& path,
                                const PendingDeleteScheduler& schedule);

}  // namespace tovu

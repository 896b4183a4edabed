// Moving one file into a folder without replacing anything there: a rename
// on one file system; across file systems a copy that is flushed and read
// back against the original before the original is removed.
//
// Thread: any; blocks. Errors are results.
#pragma once

#include <atomic>
#include <string>

namespace tovu::tools::system {

enum class MoveMode {
  kAuto,  // rename when it can, else copy, verify, delete
  kCopy,  // always copy, verify, delete (what a move across disks does)
};

// Moves |file| into |folder| under its own name, or "name(1).ext", ... when
// that is taken. The new path, or empty with |error| in plain words; on
// failure the original stays and nothing is left in |folder|.
std::string MoveFileTo(const std::string& file, const std::string& folder, MoveMode mode,
                       const std::atomic<bool>* cancel, std::string* error);

}  // namespace tovu::tools::system

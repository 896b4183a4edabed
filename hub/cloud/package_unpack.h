// Unpacking a downloaded ZIP package into its folder.
//
// Every entry is first unpacked into a scratch folder and then moved into
// place, so a damaged entry never leaves half a file behind in the target.
// Entries whose names would leave the target folder (absolute, a ".." part,
// a drive letter) and symbolic-link entries are refused and logged; the
// rest of the package is handled as usual. "\" and "/" both separate
// folders. Unix mode bits stored in the ZIP are kept (permission bits only);
// an entry without them gets 0644, or 0755 when its name ends in ".exe".
//
// Contract: thread-safe for distinct folders; runs on the download thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovu::hub {

enum class DamagedEntry {
  kSkip,  // log it and go on with the next entry (installation)
  kStop,  // log it and leave the remaining entries (update)
};

struct UnpackOptions {
  std::string zip_path;
  std::string scratch_folder;  // emptied by the caller before the transfer
  std::string target_folder;   // created when missing
  DamagedEntry damaged = DamagedEntry::kSkip;
  // Update: a target that cannot be deleted is renamed aside as
  // "<random>.del", moved to |temp_folder| and deleted at the next start.
  // Install: it is renamed to "<tick hex>_<name>" and deleted then.
  bool update = false;
  std::string temp_folder;
};

struct UnpackResult {
  bool opened = false;    // the archive could be read
  bool stopped = false;   // a damaged entry ended the loop (kStop)
  int files = 0;          // files put in place
  int folders = 0;
  int damaged = 0;        // entries that could not be unpacked
  int refused = 0;        // names leaving the folder, links
  int place_failed = 0;   // unpacked but not put in place
};

UnpackResult UnpackPackage(const UnpackOptions& options);

// The entry's path relative to the target folder with "/" separators, or
// std::nullopt when it would leave the folder. A trailing separator (a
// folder entry) is kept.
std::optional<std::string> SafeEntryPath(std::string_view name);

// Empties |folder| (files and subfolders go, the folder stays), or creates
// it. False when it cannot be made empty.
bool PrepareScratchFolder(const std::string& folder);

}  // namespace tovu::hub

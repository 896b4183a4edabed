// Unpacking a downloaded ZIP package into its folder.
//
// Two steps. First every entry is unpacked into a scratch folder; then, when
// the whole package has been accepted, the files are put in place. So a
// refused, damaged (on an update) or oversized package leaves the target
// folder as it was.
//
// An entry that cannot be written into the scratch folder (a full disk)
// ends the unpacking, with a log line, and nothing is placed, whether
// damaged entries are skipped or not.
//
// Refused, with a log line, and nothing placed: entries whose names would
// leave the target folder (absolute, a ".." part, a drive letter) or land
// below a linked folder; symbolic-link entries; a package whose entries
// expand beyond UnpackLimits (declared sizes checked first, the bytes
// actually written counted as well) or beyond the free space of the scratch
// or target folder. "\" and "/" both separate folders.
//
// Modes: the Unix permission bits stored in the ZIP are kept without group
// and other write (0777 becomes 0755); an entry without them gets 0644, or
// 0755 when its name ends in ".exe".
//
// Placing, install: each file replaces its target (a target that cannot be
// deleted is renamed "<tick hex>_<name>" and deleted at the next start).
// Update: every new file is first staged beside its target
// ("<name>.tovu-new"); only when all are staged are they switched in, the
// old files moved to "<name>.tovu-old" and deleted afterwards (or at the
// next start when in use). A failure while staging or switching restores
// every old file: an update never leaves a mix of old and new files, also
// when the process ends during the switch (see RecoverInterruptedUpdates).
//
// Contract: thread-safe for distinct folders; runs on the download thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::hub {

enum class DamagedEntry {
  kSkip,  // log it and go on with the next entry (installation)
  kStop,  // log it and place nothing (update)
};

inline constexpr uint64_t kDefaultMaxEntryBytes = 512ull << 20;
inline constexpr uint64_t kDefaultMaxTotalBytes = 1024ull << 20;

struct UnpackLimits {
  uint64_t max_entry_bytes = kDefaultMaxEntryBytes;
  uint64_t max_total_bytes = kDefaultMaxTotalBytes;
};

// Limits for a package whose cloud document gives its size as |size_text|
// ("12.3MB", "800KB", "1GB", plain bytes): 32 times that size, at least
// 64 MiB, at most 4 GiB, for both entry and total. The defaults when the
// text is empty or unreadable.
UnpackLimits LimitsForPackageSize(std::string_view size_text);

struct UnpackOptions {
  std::string zip_path;
  std::string scratch_folder;  // a fresh private folder; created when missing
  std::string target_folder;   // created when missing
  DamagedEntry damaged = DamagedEntry::kSkip;
  bool update = false;        // staged switch (see above)
  std::string temp_folder;    // where old files in use wait for deletion
  UnpackLimits limits;
  // Free bytes where |folder| lives; std::filesystem::space when empty.
  std::function<std::optional<uint64_t>(const std::string& folder)> free_space;
  // Update: called after each file is switched in, with the count so far
  // (fault tests end the process there).
  std::function<void(size_t switched)> after_switch;
};

struct UnpackResult {
  bool opened = false;     // the archive could be read
  bool stopped = false;    // a damaged entry ended it (kStop): nothing placed
  bool too_large = false;  // over a limit or the free space: nothing placed
  int files = 0;           // files put in place
  int folders = 0;
  int damaged = 0;         // entries that could not be unpacked
  int refused = 0;         // names leaving the folder, links: nothing placed
  int place_failed = 0;    // files that could not be put in place
  bool write_failed = false;  // an entry could not be written out: nothing placed

  // Every accepted entry is in place (skipped damaged entries aside).
  bool Succeeded() const {
    return opened && !stopped && !too_large && !write_failed && refused == 0 &&
           place_failed == 0;
  }
};

UnpackResult UnpackPackage(const UnpackOptions& options);

// An update whose switch was cut off (the hub ended between two renames)
// leaves ".tovu-update.journal" in its folder: this takes every file it
// names back to the old version, removes what the update added and the
// staged files, so the update is offered again. Looks in |install_folder|
// and its direct sub-folders; call before anything else uses them.
void RecoverInterruptedUpdates(const std::string& install_folder);

// The entry's path relative to the target folder with "/" separators, or
// std::nullopt when it would leave the folder. A trailing separator (a
// folder entry) is kept.
std::optional<std::string> SafeEntryPath(std::string_view name);

}  // namespace tovu::hub

// Removing a whole folder tree without ever leaving it: every step works
// relative to an open folder descriptor, and no link is followed.
//
// A link (to a file or a folder) is removed as a link. A sub-folder that is
// swapped for a link between the listing and its removal is not entered:
// the link is removed and nothing it points to is touched. Folders that
// refuse changes (no write or search permission for their owner) are given
// that permission before their entries are removed, when the caller owns
// them.
//
// A file that cannot be deleted is moved into |aside_folder| as
// "<random><index>.del" (or left where it is when even that fails) and
// handed to ScheduleDeleteAtRestart, and the removal goes on.
//
// Threads: runs on the caller's thread, callbacks too. Nothing throws.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tovu::platform {

struct RemoveTreeOptions {
  // After each non-folder entry (file, link, ...) was dealt with: its
  // 0-based index and the number of such entries the listing found (an
  // entry that appeared later may give an index past it).
  std::function<void(size_t index, size_t count)> file_done;
  // Where undeletable files go; empty means the temporary folder.
  std::string aside_folder;
  // Fault seam: runs once after the listing, before anything is removed.
  std::function<void()> after_listing;
};

struct RemoveTreeResult {
  bool opened = false;        // |root| was a real folder (not a link)
  size_t listed_files = 0;    // non-folder entries the listing found
  bool root_removed = false;  // nothing is left under |root|'s name
  // Files handed to the restart list (their path after any move).
  std::vector<std::string> scheduled;
};

// Removes |root| and everything below it. |root| itself must be a folder,
// not a link (the folders above it are the caller's business).
RemoveTreeResult RemoveTree(const std::string& root, const RemoveTreeOptions& options = {});

}  // namespace tovu::platform

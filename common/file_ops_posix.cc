#include <errno.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "common/file_ops.h"

namespace tovu {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Returns 0 on success, else errno. Tries unlink only: a folder is not a file
// to delete here.
int DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

// Renames |from| to a fresh name made by |make_name|, never replacing
// something that is already there. Returns 0 or errno; |to| gets the name.
template <typename MakeName>
int RenameToFreshName(const std::string& from, MakeName make_name,
                      std::string* to) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = make_name();
    if (Exists(candidate)) continue;
    if (rename(from.c_str(), candidate.c_str()) != 0) return errno;
    *to = candidate;
    return 0;
  }
  return EEXIST;
}

void Schedule(const PendingDeleteScheduler& schedule, FreePathResult* r) {
  r->scheduled = schedule && schedule(r->pending_path);
}

}  // namespace

FreePathResult FreeTargetPath(const std::string& target,
                              const FreePathOptions& options) {
  FreePathResult r;
  r.delete_error = DeleteFile(target);
  if (r.delete_error == 0) {
    r.freed = r.deleted = true;
    return r;
  }
  if (options.clear_read_only) {
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    r.retry_error = DeleteFile(target);
    if (r.retry_error == 0) {
      r.freed = r.deleted = true;
      return r;
    }
  }
  const std::string folder = FolderOf(target);
  r.rename_error = RenameToFreshName(
      target, [&] { return Join(folder, RandomName() + ".del"); },
      &r.aside_path);
  if (r.rename_error != 0) return r;
  r.freed = true;

  const std::string temp =
      options.temp_dir.empty() ? std::string(g_get_tmp_dir()) : options.temp_dir;
  const std::string suffix =
      options.temp_index ? std::to_string(*options.temp_index) : std::string();
  r.move_error = RenameToFreshName(
      r.aside_path, [&] { return Join(temp, RandomName() + suffix + ".del"); },
      &r.pending_path);
  if (r.move_error != 0) r.pending_path = r.aside_path;
  Schedule(options.schedule, &r);
  return r;
}

FreePathResult RemoveOrSchedule(const std::string& path,
                                const PendingDeleteScheduler& schedule) {
  FreePathResult r;
  r.delete_error = DeleteFile(path);
  if (r.delete_error == 0) {
    r.freed = r.deleted = true;
    return r;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  }
  r.retry_error = DeleteFile(path);
  if (r.retry_error == 0) {
    r.freed = r.deleted = true;
    return r;
  }
  const size_t slash = path.rfind('/');
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = FolderOf(path);
  int attempt = 0;
  r.rename_error = RenameToFreshName(
      path,
      [&] {
        // Tick count in milliseconds, 32 bits as the original counter;
        // a random tail keeps a retry from hitting the same name.
        const auto ticks =
            static_cast<uint32_t>(g_get_monotonic_time() / 1000);
        char hex[16];
        snprintf(hex, sizeof(hex), "%x", ticks);
        const std::string tail = attempt++ ? RandomName(2) : std::string();
        return Join(folder, std::string(hex) + tail + "_" + name);
      },
      &r.aside_path);
  if (r.rename_error != 0) return r;
  r.freed = true;
  r.pending_path = r.aside_path;
  Schedule(schedule, &r);
  return r;
}

}  // namespace tovu

#include "common/file_ops.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

#include "common/file_ops_internal.h"

namespace tovu {
namespace {

using namespace file_ops_internal;

// Renames |from| to a fresh name made by |make_name|, never replacing
// something that is already there. Returns 0 or the system error; |to| gets
// the name.
template <typename MakeName>
int RenameToFreshName(const std::string& from, MakeName make_name,
                      std::string* to) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = make_name();
    if (Exists(candidate)) continue;
    if (const int err = MoveTo(from, candidate); err != 0) return err;
    *to = candidate;
    return 0;
  }
  return NameTakenError();
}

void Schedule(const PendingDeleteScheduler& schedule, FreePathResult* r) {
  r->scheduled = schedule && schedule(r->pending_path);
}

}  // namespace

std::string RandomName(size_t length) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static std::mutex mutex;
  // Seeded once; a random device rather than the tick count, so names in
  // shared folders are not guessable from the start time.
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof(kAlphabet) - 2);
  std::string name(length, '0');
  std::lock_guard<std::mutex> lock(mutex);
  for (char& c : name) c = kAlphabet[pick(generator)];
  return name;
}

FreePathResult DeleteAside(const std::string& path, int index,
                           const PendingDeleteScheduler& schedule,
                           const std::string& temp_dir) {
  FreePathOptions options;
  options.clear_read_only = false;
  options.temp_dir = temp_dir;
  options.temp_index = index;
  options.schedule = schedule;
  return FreeTargetPath(path, options);
}

FreePathResult FreeTargetPath(const std::string& target,
                              const FreePathOptions& options) {
  FreePathResult r;
  r.delete_error = DeleteOne(target);
  if (r.delete_error == 0) {
    r.freed = r.deleted = true;
    return r;
  }
  if (options.clear_read_only) {
    ClearReadOnly(target);
    r.retry_error = DeleteOne(target);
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
      options.temp_dir.empty() ? TempFolder() : options.temp_dir;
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
  r.delete_error = DeleteOne(path);
  if (r.delete_error == 0) {
    r.freed = r.deleted = true;
    return r;
  }
  ClearReadOnly(path);
  r.retry_error = DeleteOne(path);
  if (r.retry_error == 0) {
    r.freed = r.deleted = true;
    return r;
  }
  const std::string name = BaseName(path);
  const std::string folder = FolderOf(path);
  int attempt = 0;
  r.rename_error = RenameToFreshName(
      path,
      [&] {
        // Tick count in milliseconds, 32 bits as the original counter;
        // a random tail keeps a retry from hitting the same name.
        const auto ticks =
            static_cast<uint32_t>(TickCountMs());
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

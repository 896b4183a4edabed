#include "common/file_ops.h"

#include <mutex>
#include <random>

namespace tovu {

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

}  // namespace tovu

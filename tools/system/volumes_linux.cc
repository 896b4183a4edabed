/*
 * Reads the mount table, keeps mounts whose source is under /dev/ plus the root, skips mount
 * points already listed, and sizes each with statvfs. HumanSize formats byte counts in steps of
 * 1024.
 */
#include "tools/system/volumes.h"

#include <mntent.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>

namespace tovu::tools::system {

std::vector<Volume> MountedVolumes() {
  std::vector<Volume> volumes;
  FILE* table = setmntent("/proc/self/mounts", "r");
  if (!table) return volumes;
  while (mntent* m = getmntent(table)) {
    const std::string device = m->mnt_fsname, point = m->mnt_dir;
    // Skips sources outside /dev/ unless they are mounted at "/".
    if (device.rfind("/dev/", 0) != 0 && point != "/") continue;  // proc, sysfs, tmpfs, ...
    // Only the first entry for a mount point is kept.
    if (std::any_of(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.mount_point == point; }))
      continue;
    struct statvfs st;
    if (statvfs(point.c_str(), &st) != 0) continue;
    Volume v;
    v.mount_point = point;
    v.device = device;
    v.type = m->mnt_type;
    v.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    // f_bavail counts the space open to unprivileged users, so reserved blocks are not counted as
    // free.
    v.free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    volumes.push_back(v);
  }
  endmntent(table);
  return volumes;
}

std::string HumanSize(uint64_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Divides by 1024 at most up to TB. 2048 gives "2.0 KB", 1536 gives "1.5 KB" and 900 gives "900
  // B".
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace tovu::tools::system

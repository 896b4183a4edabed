// The mounted volumes of this machine, with their space.
//
// Thread: any; reads the system's mount table each call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovu::tools::system {

struct Volume {
  std::string mount_point;
  std::string device;   // "/dev/sda1", or the file system's source name
  std::string type;     // "ext4", ...
  uint64_t total = 0;   // bytes
  uint64_t free = 0;    // bytes available to the user
};

// Volumes backed by a device (or the root), without the system's virtual
// file systems; each mount point once.
std::vector<Volume> MountedVolumes();

// "1.5 GB", "320 KB", ...
std::string HumanSize(uint64_t bytes);

}  // namespace tovu::tools::system

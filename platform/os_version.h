// The OS label the usage reports carry ("xp", "win7", "win10", "win11").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovu::platform {

struct WindowsVersion {
  uint32_t major = 0;  // as the compatibility version query reports it
  uint32_t minor = 0;
  // Build number from the NT version query, when that query was available.
  std::optional<uint32_t> nt_build;
};

// The label table: 5.0-5.2 and 6.0 give "xp", 6.1 "win7", 6.2 "win10"
// (or "win11" when the low 16 bits of |nt_build| are 22000 or more), every
// other version "win7".
std::string OsLabelFor(const WindowsVersion& version);

// The label of the running system: "linux" on Linux.
std::string CurrentOsLabel();

}  // namespace tovu::platform

#include "platform/os_version.h"

namespace tovu::platform {

std::string OsLabelFor(const WindowsVersion& v) {
  if (v.major == 5 && v.minor <= 2) return "xp";
  if (v.major == 6 && v.minor == 0) return "xp";
  if (v.major == 6 && v.minor == 1) return "win7";
  if (v.major == 6 && v.minor == 2) {
    // Without a manifest newer systems report 6.2; the NT build tells 11.
    if (v.nt_build && (*v.nt_build & 0xFFFF) >= 22000) return "win11";
    return "win10";
  }
  return "win7";
}

}  // namespace tovu::platform

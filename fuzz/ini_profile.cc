// INI profile files as written by anyone who can write the installation
// folder: narrow and UTF-16LE (with its BOM), read back section by section.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/ini_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tovu-fuzz-ini-" + std::to_string(getpid()) + ".ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const std::u16string& section : tovu::GetProfileSectionNames(path)) {
    for (const auto& [key, value] : tovu::GetProfileSection(section, path)) {
      tovu::GetProfileString(section, key, u"", path, 8);
      tovu::GetProfileInt(section, key, 0, path);
    }
  }
  tovu::GetProfileString(u"UserInfo", u"jwt", u"", path);
  return 0;
}

// The file version (a.b.c.d) stamped into the suite's programs and
// libraries. On Linux it is an ELF note: section ".note.tovu.version",
// owner "TOVU", type 1, four 32-bit parts, added by
// tovu_stamp_file_version() in cmake/TovuFileVersion.cmake.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tovu::platform {

struct FileVersion {
  std::array<uint32_t, 4> parts{};
  // "%d.%d.%d.%d"
  std::string ToString() const;
  bool operator==(const FileVersion&) const = default;
};

// The stamped version of |path|. A file without the note (or not an ELF
// file of ours: 32/64-bit little-endian) gives 0.0.0.0; a file that does not
// exist or cannot be read gives std::nullopt. Thread-safe.
std::optional<FileVersion> ReadFileVersion(const std::string& path);

// Finds the version note inside an ELF image held in memory (same rules).
FileVersion ParseFileVersion(const std::string& image);

}  // namespace tovu::platform

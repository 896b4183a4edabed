#include "platform/file_version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string_view>

namespace tovu::platform {
namespace {

constexpr uint32_t kNoteType = 1;
constexpr char kOwner[] = "TOVU";

template <typename T>
bool ReadAt(std::string_view image, uint64_t offset, T* out) {
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

uint64_t Align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Walks the notes in [offset, offset + size) for ours.
std::optional<FileVersion> FindNote(std::string_view image, uint64_t offset, uint64_t size) {
  if (offset > image.size() || size > image.size() - offset) return std::nullopt;
  uint64_t pos = offset, end = offset + size;
  while (end - pos >= 12) {
    uint32_t namesz = 0, descsz = 0, type = 0;
    if (!ReadAt(image, pos, &namesz) || !ReadAt(image, pos + 4, &descsz) ||
        !ReadAt(image, pos + 8, &type))
      return std::nullopt;
    uint64_t name_at = pos + 12;
    uint64_t desc_at = name_at + Align4(namesz);
    uint64_t next = desc_at + Align4(descsz);
    if (next > end || next <= pos) return std::nullopt;
    if (type == kNoteType && namesz == sizeof(kOwner) &&
        std::memcmp(image.data() + name_at, kOwner, sizeof(kOwner)) == 0 && descsz >= 16) {
      FileVersion version;
      for (int i = 0; i < 4; ++i) ReadAt(image, desc_at + 4 * i, &version.parts[i]);
      return version;
    }
    pos = next;
  }
  return std::nullopt;
}

template <typename Ehdr, typename Shdr, typename Phdr>
FileVersion ParseElf(std::string_view image) {
  Ehdr eh;
  if (!ReadAt(image, 0, &eh)) return {};
  // Section headers first: they survive in every unstripped file.
  if (eh.e_shoff != 0 && eh.e_shentsize == sizeof(Shdr)) {
    for (uint32_t i = 0; i < eh.e_shnum; ++i) {
      Shdr sh;
      if (!ReadAt(image, eh.e_shoff + uint64_t{i} * sizeof(Shdr), &sh)) break;
      if (sh.sh_type != SHT_NOTE) continue;
      if (auto v = FindNote(image, sh.sh_offset, sh.sh_size)) return *v;
    }
  }
  if (eh.e_phoff != 0 && eh.e_phentsize == sizeof(Phdr)) {
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
      Phdr ph;
      if (!ReadAt(image, eh.e_phoff + uint64_t{i} * sizeof(Phdr), &ph)) break;
      if (ph.p_type != PT_NOTE) continue;
      if (auto v = FindNote(image, ph.p_offset, ph.p_filesz)) return *v;
    }
  }
  return {};
}

FileVersion ParseImage(std::string_view image) {
  if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return {};
  if (static_cast<unsigned char>(image[EI_DATA]) != ELFDATA2LSB) return {};
  switch (static_cast<unsigned char>(image[EI_CLASS])) {
    case ELFCLASS64:
      return ParseElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(image);
    case ELFCLASS32:
      return ParseElf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(image);
    default:
      return {};
  }
}

}  // namespace

std::string FileVersion::ToString() const {
  char text[64];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(parts[0]),
                static_cast<int>(parts[1]), static_cast<int>(parts[2]),
                static_cast<int>(parts[3]));
  return text;
}

FileVersion ParseFileVersion(const std::string& image) { return ParseImage(image); }

// The file is mapped, not read: only the pages of its headers and notes are
// touched, however large the program (a whole read of a program with debug
// information took a quarter second and left its size on the heap).
std::optional<FileVersion> ReadFileVersion(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size == 0) {
    close(fd);
    return ParseImage({});
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  const FileVersion version = ParseImage(std::string_view(static_cast<const char*>(map), size));
  munmap(map, size);
  return version;
}

}  // namespace tovu::platform

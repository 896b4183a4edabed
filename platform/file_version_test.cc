#include "platform/file_version.h"

#include <elf.h>

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/hermetic.h"

namespace tovu::platform {
namespace {

void Append(std::string* out, const void* data, size_t size) {
  out->append(static_cast<const char*>(data), size);
}

void AppendNote(std::string* out, const char* owner, uint32_t type,
                const std::vector<uint32_t>& desc) {
  uint32_t header[3] = {static_cast<uint32_t>(std::strlen(owner) + 1),
                        static_cast<uint32_t>(desc.size() * 4), type};
  Append(out, header, sizeof(header));
  std::string name(owner, std::strlen(owner) + 1);
  name.resize((name.size() + 3) & ~size_t{3}, '\0');
  out->append(name);
  Append(out, desc.data(), desc.size() * 4);
}

// A minimal ELF image: header, a foreign note and ours, then either section
// headers or one PT_NOTE program header that describe the notes.
template <typename Ehdr, typename Shdr, typename Phdr>
std::string BuildElf(unsigned char elf_class, bool use_sections, std::vector<uint32_t> parts) {
  std::string notes;
  AppendNote(&notes, "GNU", 3, {0xdeadbeef});
  AppendNote(&notes, "TOVU", 1, parts);
  Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = elf_class;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_ehsize = sizeof(Ehdr);
  const size_t notes_at = sizeof(Ehdr);
  const size_t headers_at = notes_at + notes.size();
  if (use_sections) {
    eh.e_shoff = headers_at;
    eh.e_shentsize = sizeof(Shdr);
    eh.e_shnum = 2;
  } else {
    eh.e_phoff = headers_at;
    eh.e_phentsize = sizeof(Phdr);
    eh.e_phnum = 1;
  }
  std::string image;
  Append(&image, &eh, sizeof(eh));
  image += notes;
  if (use_sections) {
    Shdr none{}, note{};
    note.sh_type = SHT_NOTE;
    note.sh_offset = notes_at;
    note.sh_size = notes.size();
    Append(&image, &none, sizeof(none));
    Append(&image, &note, sizeof(note));
  } else {
    Phdr ph{};
    ph.p_type = PT_NOTE;
    ph.p_offset = notes_at;
    ph.p_filesz = notes.size();
    Append(&image, &ph, sizeof(ph));
  }
  return image;
}

TEST(FileVersionTest, StampedProgramReadsBack) {
  std::optional<FileVersion> version = ReadFileVersion(TOVU_REG_EXE);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->ToString(), TOVU_EXPECTED_FILE_VERSION);
  EXPECT_EQ(ReadFileVersion(TOVU_REGSVR32_EXE), version);
}

TEST(FileVersionTest, UnstampedMissingAndForeignFiles) {
  EXPECT_EQ(ReadFileVersion("/bin/true")->ToString(), "0.0.0.0");
  EXPECT_EQ(ReadFileVersion(testing::SandboxRoot() + "/missing.exe"), std::nullopt);
  std::string text = testing::SandboxRoot() + "/script.exe";
  ASSERT_TRUE(testing::WriteFile(text, "#!/bin/sh\n"));
  EXPECT_EQ(ReadFileVersion(text)->ToString(), "0.0.0.0");
  // An empty file is a file without the note; a folder is no file.
  std::string empty = testing::SandboxRoot() + "/empty.exe";
  ASSERT_TRUE(testing::WriteFile(empty, ""));
  EXPECT_EQ(ReadFileVersion(empty)->ToString(), "0.0.0.0");
  EXPECT_EQ(ReadFileVersion(testing::SandboxRoot()), std::nullopt);
}

TEST(FileVersionTest, ParsesBothClassesThroughSectionsOrProgramHeaders) {
  struct Case {
    const char* name;
    std::string image;
  } cases[] = {
      {"64-bit sections", BuildElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(ELFCLASS64, true, {1, 2, 3, 4})},
      {"64-bit program headers", BuildElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(ELFCLASS64, false, {1, 2, 3, 4})},
      {"32-bit sections", BuildElf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(ELFCLASS32, true, {1, 2, 3, 4})},
      {"32-bit program headers", BuildElf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(ELFCLASS32, false, {1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseFileVersion(c.image).ToString(), "1.2.3.4");
    // Every truncation is read safely and never invents a version.
    for (size_t cut = 0; cut < c.image.size(); ++cut) {
      std::string version = ParseFileVersion(c.image.substr(0, cut)).ToString();
      ASSERT_TRUE(version == "0.0.0.0" || version == "1.2.3.4") << cut;
    }
  }
  std::string big_endian = BuildElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(ELFCLASS64, true, {1, 2, 3, 4});
  big_endian[EI_DATA] = ELFDATA2MSB;
  EXPECT_EQ(ParseFileVersion(big_endian).ToString(), "0.0.0.0");
  EXPECT_EQ(ParseFileVersion(BuildElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(ELFCLASS64, true, {65535, 0, 0, 9}))
                .ToString(),
            "65535.0.0.9");
}

}  // namespace
}  // namespace tovu::platform

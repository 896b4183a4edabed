// The file "下载模板" fetches for a demo template: a small ZIP archive (no
// compression, UTF-8 names) holding the template's pictures and a note.
//
// Thread: pure functions, for any request thread.
#pragma once

#include <string>
#include <string_view>

namespace tovu::service {

// The archive's bytes; empty when there is no such template.
std::string TemplateArchive(int id);

// The archive's file name ("<template name>.zip", UTF-8); empty when there
// is no such template.
std::string TemplateArchiveName(int id);

// CRC-32 (the ZIP and PNG polynomial) of |bytes|.
unsigned long Crc32(std::string_view bytes);

}  // namespace tovu::service

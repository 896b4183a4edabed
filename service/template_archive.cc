#include "service/template_archive.h"

#include <cstdint>
#include <vector>

#include "service/templates.h"

namespace tovu::service {

namespace {

void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

struct Entry {
  std::string name, data;
};

// A stored (uncompressed) archive; bit 11 marks the names as UTF-8. The
// date is fixed (2026-01-01) so the same template is always the same file.
std::string StoredZip(const std::vector<Entry>& entries) {
  constexpr uint32_t kDosTime = 0, kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
  std::string out, central;
  for (const Entry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = static_cast<uint32_t>(Crc32(e.data));
    const uint32_t size = static_cast<uint32_t>(e.data.size());
    Put32(&out, 0x04034b50);
    Put16(&out, 10);  // version needed
    Put16(&out, 1u << 11);
    Put16(&out, 0);  // stored
    Put16(&out, kDosTime);
    Put16(&out, kDosDate);
    Put32(&out, crc);
    Put32(&out, size);
    Put32(&out, size);
    Put16(&out, static_cast<uint32_t>(e.name.size()));
    Put16(&out, 0);
    out += e.name;
    out += e.data;

    Put32(&central, 0x02014b50);
    Put16(&central, (3u << 8) | 20);  // made on Unix
    Put16(&central, 10);
    Put16(&central, 1u << 11);
    Put16(&central, 0);
    Put16(&central, kDosTime);
    Put16(&central, kDosDate);
    Put32(&central, crc);
    Put32(&central, size);
    Put32(&central, size);
    Put16(&central, static_cast<uint32_t>(e.name.size()));
    Put16(&central, 0);
    Put16(&central, 0);
    Put16(&central, 0);
    Put16(&central, 0);
    Put32(&central, 0100644u << 16);  // a plain file, rw-r--r--
    Put32(&central, offset);
    central += e.name;
  }
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(entries.size()));
  Put16(&out, static_cast<uint32_t>(entries.size()));
  Put32(&out, static_cast<uint32_t>(central.size()));
  Put32(&out, central_offset);
  Put16(&out, 0);
  return out;
}

}  // namespace

unsigned long Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

std::string TemplateArchiveName(int id) {
  const DemoTemplate* t = FindTemplate(id);
  return t ? std::string(t->name) + ".zip" : std::string();
}

std::string TemplateArchive(int id) {
  const DemoTemplate* t = FindTemplate(id);
  if (!t) return {};
  std::vector<Entry> entries;
  entries.push_back({"说明.txt", std::string("模板：") + t->name + "\n页数：" + t->num +
                                    "\n提取码：" + t->code +
                                    "\n这是演示模板：封面和内页是示意图片。\n"});
  entries.push_back({"cover.svg", TemplatePicture(id, "cover")});
  for (int i = 1; i <= t->images; ++i) {
    const std::string picture = "detail" + std::to_string(i);
    entries.push_back({picture + ".svg", TemplatePicture(id, picture)});
  }
  return StoredZip(entries);
}

}  // namespace tovu::service

#include "service/templates.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovu::service {

const std::vector<DemoTemplate>& DemoTemplates() {
  static const std::vector<DemoTemplate> list = {
      {3, "年度工作总结", "12", "PPT-3", 3, 0x2f6fde},
      {7, "商务项目汇报", "20", "PPT-7", 2, 0xd9553b},
      {12, "毕业答辩模板", "16", "PPT-12", 4, 0x1e9e6a},
      {15, "产品发布会", "24", "PPT-15", 2, 0x8a44c8},
  };
  return list;
}

const DemoTemplate* FindTemplate(int id) {
  for (const DemoTemplate& t : DemoTemplates())
    if (t.id == id) return &t;
  return nullptr;
}

std::string TemplatePicture(int id, const std::string& picture) {
  const DemoTemplate* t = FindTemplate(id);
  if (!t) return {};
  std::string caption;
  if (picture == "cover") {
    caption = "";
  } else if (picture.rfind("detail", 0) == 0) {
    int n = std::atoi(picture.c_str() + 6);
    if (n < 1 || n > t->images) return {};
    caption = " · " + std::to_string(n);
  } else {
    return {};
  }
  char color[8];
  std::snprintf(color, sizeof color, "#%06x", t->color & 0xffffff);
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\" "
                     "viewBox=\"0 0 320 180\"><defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" "
                     "x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"") +
         color +
         "\"/><stop offset=\"1\" stop-color=\"#ffffff\"/></linearGradient></defs>"
         "<rect width=\"320\" height=\"180\" rx=\"8\" fill=\"url(#g)\"/>"
         "<rect x=\"24\" y=\"120\" width=\"180\" height=\"10\" rx=\"5\" fill=\"#ffffff\" "
         "opacity=\"0.7\"/><text x=\"24\" y=\"90\" font-size=\"26\" fill=\"#ffffff\" "
         "font-family=\"sans-serif\">" +
         t->name + caption + "</text></svg>";
}

namespace {

void PutU32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}

void PutChunk(std::string* out, const char type[4], const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out->append(body);
  PutU32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                          static_cast<uInt>(body.size()))));
}

}  // namespace

std::string TemplatePicturePng(int id, const std::string& picture) {
  const DemoTemplate* t = FindTemplate(id);
  if (!t) return {};
  int band = 120;  // the light bar's row; detail pictures move it
  if (picture.rfind("detail", 0) == 0) {
    const int n = std::atoi(picture.c_str() + 6);
    if (n < 1 || n > t->images) return {};
    band = 30 + 25 * n;
  } else if (picture != "cover") {
    return {};
  }
  constexpr int kWidth = 320, kHeight = 180;
  const int r0 = (t->color >> 16) & 0xff, g0 = (t->color >> 8) & 0xff, b0 = t->color & 0xff;
  std::string raw;
  raw.reserve((kWidth * 3 + 1) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < kWidth; ++x) {
      // The colour fades to white towards the lower right, as the SVG does.
      const int f = (x * 1000 / kWidth + y * 1000 / kHeight) / 2;
      auto mix = [&](int c) { return static_cast<char>(c + (255 - c) * f / 1000); };
      const bool bar = y >= band && y < band + 10 && x >= 24 && x < 204;
      raw.push_back(bar ? static_cast<char>(0xff) : mix(r0));
      raw.push_back(bar ? static_cast<char>(0xff) : mix(g0));
      raw.push_back(bar ? static_cast<char>(0xff) : mix(b0));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9) != Z_OK)
    return {};
  packed.resize(packed_size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutU32(&header, kWidth);
  PutU32(&header, kHeight);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", packed);
  PutChunk(&png, "IEND", "");
  return png;
}

}  // namespace tovu::service

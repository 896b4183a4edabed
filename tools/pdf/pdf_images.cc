/*
 * Turns PDF image streams held by qpdf into 8-bit RGB pixels. ModelOf maps a colour space, given
 * by name or array, to a gray, RGB, CMYK or indexed model, and reaches Indexed for an indexed
 * space's base; depth caps that recursion. Indexed converts its lookup table once into an RGB
 * palette through ToRgb. DecodeImage reads size, depth and model from the image dictionary, gets
 * the decoded stream, unpacks each row's packed samples to 0..255 and hands each pixel to ToRgb.
 */
#include "tools/pdf/pdf_images.h"

#include <algorithm>
#include <string>

namespace tovu::tools::pdf {

namespace {

// Component counts other than 1, 3 and 4 give the default kUnknown model.
ColourModel ByComponents(int n) {
  if (n == 1) return {ColourModel::kGray, 1, {}};
  if (n == 3) return {ColourModel::kRgb, 3, {}};
  if (n == 4) return {ColourModel::kCmyk, 4, {}};
  return {};
}

}  // namespace

void ToRgb(const ColourModel& m, const int* samples, uint8_t* out) {
  switch (m.kind) {
    case ColourModel::kGray:
      out[0] = out[1] = out[2] = static_cast<uint8_t>(samples[0]);
      return;
    case ColourModel::kRgb:
      for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(samples[i]);
      return;
    case ColourModel::kCmyk:
      // Each of C, M and Y is scaled by what black leaves. C=0, M=255, Y=0, K=0 gives (255, 0,
      // 255), and K=128 with no other ink gives 127 in each channel.
      for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>((255 - samples[i]) * (255 - samples[3]) / 255);
      return;
    case ColourModel::kIndexed: {
      // The sample is a palette index. An index whose triple runs past the palette yields black;
      // for example, index 5 needs at least 18 palette bytes.
      size_t at = static_cast<size_t>(samples[0]) * 3;
      for (int i = 0; i < 3; ++i) out[i] = at + 2 < m.palette.size() ? m.palette[at + i] : 0;
      return;
    }
    case ColourModel::kUnknown:
      // An unknown model leaves out unchanged.
      return;
  }
}

namespace {

ColourModel Indexed(QPDFObjectHandle cs, int depth) {
  // The array is [/Indexed base hival lookup], and the palette length follows the lookup data, not
  // hival. Bases that are indexed or unknown are refused.
  ColourModel base = ModelOf(cs.getArrayItem(1), depth + 1);
  QPDFObjectHandle lookup = cs.getArrayItem(3);
  std::string table;
  if (lookup.isString()) table = lookup.getStringValue();
  else if (lookup.isStream()) {
    auto buffer = lookup.getStreamData(qpdf_dl_generalized);
    table.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  }
  if (base.kind == ColourModel::kUnknown || base.kind == ColourModel::kIndexed) return {};
  ColourModel m{ColourModel::kIndexed, 1, {}};
  const size_t n = static_cast<size_t>(base.components);
  // The table holds one base-colour entry of n bytes per index, and a trailing partial entry is
  // dropped. A 13-byte table over an RGB base gives 4 palette colours.
  for (size_t at = 0; at + n <= table.size(); at += n) {
    int samples[4];
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<unsigned char>(table[at + i]);
    uint8_t rgb[3];
    ToRgb(base, samples, rgb);
    m.palette.insert(m.palette.end(), rgb, rgb + 3);
  }
  return m;
}

}  // namespace

ColourModel ModelOf(QPDFObjectHandle cs, int depth) {
  // This caps how deep Indexed can recurse.
  if (depth > 3) return {};
  if (cs.isName()) {
    const std::string name = cs.getName();
    // /G, /RGB and /CMYK are the abbreviated names used by inline images.
    if (name == "/DeviceGray" || name == "/CalGray" || name == "/G") return ByComponents(1);
    if (name == "/DeviceRGB" || name == "/CalRGB" || name == "/RGB") return ByComponents(3);
    if (name == "/DeviceCMYK" || name == "/CMYK") return ByComponents(4);
    return {};
  }
  if (!cs.isArray() || cs.getArrayNItems() < 1 || !cs.getArrayItem(0).isName()) return {};
  const std::string family = cs.getArrayItem(0).getName();
  if (family == "/ICCBased" && cs.getArrayNItems() > 1 && cs.getArrayItem(1).isStream()) {
    // An ICC profile stream gives its component count in /N; the profile itself is not read.
    QPDFObjectHandle n = cs.getArrayItem(1).getDict().getKey("/N");
    return n.isInteger() ? ByComponents(static_cast<int>(n.getIntValue())) : ColourModel{};
  }
  if (family == "/CalGray") return ByComponents(1);
  // Lab is refused even though it has three components.
  if (family == "/CalRGB" || family == "/Lab") return family == "/Lab" ? ColourModel{} : ByComponents(3);
  if ((family == "/Indexed" || family == "/I") && cs.getArrayNItems() == 4) return Indexed(cs, depth);
  return {};
}

// Decoded samples of |image| as RGB; false when its kind is not handled.
bool DecodeImage(QPDFObjectHandle image, qpdf_stream_decode_level_e level, RgbImage* out) {
  QPDFObjectHandle dict = image.getDict();
  if (!dict.getKey("/Width").isInteger() || !dict.getKey("/Height").isInteger()) return false;
  const long long w = dict.getKey("/Width").getIntValue(), h = dict.getKey("/Height").getIntValue();
  // Sizes above 20000 on either side are refused, which also bounds the rgb buffer allocated
  // below.
  if (w <= 0 || h <= 0 || w > 20000 || h > 20000) return false;
  const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  ColourModel model = mask ? ByComponents(1) : ModelOf(dict.getKey("/ColorSpace"));
  const int bpc = mask ? 1
                       : dict.getKey("/BitsPerComponent").isInteger()
                             ? static_cast<int>(dict.getKey("/BitsPerComponent").getIntValue())
                             : 0;
  if (model.kind == ColourModel::kUnknown || (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16))
    return false;
  std::shared_ptr<Buffer> data;
  try {
    data = image.getStreamData(level);
  } catch (const std::exception&) {
    return false;
  }
  const int n = model.components;
  // Rows start on byte boundaries. 10 pixels of 3 components at 4 bits need 120 bits, or 15 bytes,
  // while 5 one-bit pixels still take a whole byte.
  const size_t row_bytes = (static_cast<size_t>(w) * n * bpc + 7) / 8;
  if (data->getSize() < row_bytes * static_cast<size_t>(h)) return false;
  // A stencil mask paints its 0 samples unless /Decode says [1 0].
  QPDFObjectHandle decode = dict.getKey("/Decode");
  const bool invert = mask && decode.isArray() && decode.getArrayNItems() == 2 &&
                      decode.getArrayItem(0).isNumber() && decode.getArrayItem(0).getNumericValue() > 0.5;
  // max is the largest sample value: 15 at 4 bits, and 255 at 8 and 16 bits since only one byte is
  // read. Indexed samples are palette indexes, so they are not stretched to 0..255.
  const int max = (1 << std::min(bpc, 8)) - 1;
  const bool scale = model.kind != ColourModel::kIndexed;
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->rgb.assign(static_cast<size_t>(w * h * 3), 0);
  const uint8_t* bytes = data->getBuffer();
  uint8_t* o = out->rgb.data();
  for (long long y = 0; y < h; ++y) {
    const uint8_t* row = bytes + row_bytes * static_cast<size_t>(y);
    size_t bit = 0;
    for (long long x = 0; x < w; ++x, o += 3) {
      int samples[4];
      for (int c = 0; c < n; ++c, bit += static_cast<size_t>(bpc)) {
        int v;
        if (bpc >= 8) v = row[bit / 8];  // 16-bit: the high byte
        else v = (row[bit / 8] >> (8 - bpc - static_cast<int>(bit % 8))) & max;
        // Painted mask samples become 0 (black) and the others 255 (white). Other samples below 8
        // bits are stretched, so a 4-bit 15 becomes 255.
        if (mask) v = (v == (invert ? 1 : 0)) ? 0 : 255;
        else if (scale && bpc < 8) v = v * 255 / max;
        samples[c] = v;
      }
      ToRgb(model, samples, o);
    }
  }
  return true;
}

}  // namespace tovu::tools::pdf

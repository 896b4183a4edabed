// Smaller PDFs: pictures shown at more than the chosen resolution scaled
// down, images recompressed as JPEG at the chosen quality where that is
// smaller, unused resources dropped, objects packed into compressed object
// streams. The input is kept when nothing gets smaller.
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tools/frame/safe_output.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/image_placement.h"
#include "tools/pdf/pdf_images.h"
#include "tools/pdf/qpdf_support.h"

namespace tovu::tools::pdf {

namespace {

class Quality : public Pl_DCT::CompressConfig {
 public:
  explicit Quality(int quality) : quality_(quality) {}
  void apply(jpeg_compress_struct* info) override { jpeg_set_quality(info, quality_, TRUE); }

 private:
  const int quality_;
};

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string Kilobytes(long long bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

// Components of an image JPEG can hold as it is; 0 when it cannot.
int JpegComponents(QPDFObjectHandle dict) {
  if (!dict.getKey("/BitsPerComponent").isInteger() ||
      dict.getKey("/BitsPerComponent").getIntValue() != 8)
    return 0;
  if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) return 0;
  // A colour-key mask names exact colours JPEG would not keep.
  if (!dict.getKey("/Decode").isNull() || dict.getKey("/Mask").isArray()) return 0;
  QPDFObjectHandle cs = dict.getKey("/ColorSpace");
  if (cs.isNameAndEquals("/DeviceRGB")) return 3;
  if (cs.isNameAndEquals("/DeviceGray")) return 1;
  return 0;
}

std::shared_ptr<Buffer> EncodeJpeg(const uint8_t* samples, size_t size, int width, int height,
                                   int components, int quality) {
  Pl_Buffer encoded("jpeg");
  Quality config(quality);
  Pl_DCT dct("dct", &encoded, static_cast<JDIMENSION>(width), static_cast<JDIMENSION>(height),
             components, components == 3 ? JCS_RGB : JCS_GRAYSCALE, &config);
  dct.write(samples, size);
  dct.finish();
  return encoded.getBufferSharedPointer();
}

// |in| scaled down to |width| x |height| by averaging the pixels each new
// one covers (no ringing, and every source pixel counts).
RgbImage ShrinkByArea(const RgbImage& in, int width, int height) {
  RgbImage out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  std::vector<int> x0(width + 1);
  for (int x = 0; x <= width; ++x) x0[x] = static_cast<int>(static_cast<long long>(x) * in.width / width);
  std::vector<uint32_t> sums(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    const int ya = static_cast<int>(static_cast<long long>(y) * in.height / height);
    const int yb = std::max(ya + 1, static_cast<int>(static_cast<long long>(y + 1) * in.height / height));
    std::fill(sums.begin(), sums.end(), 0);
    for (int sy = ya; sy < yb; ++sy) {
      const uint8_t* row = in.rgb.data() + static_cast<size_t>(sy) * in.width * 3;
      for (int x = 0; x < width; ++x) {
        const int xb = std::max(x0[x] + 1, x0[x + 1]);
        for (int sx = x0[x]; sx < xb; ++sx)
          for (int c = 0; c < 3; ++c) sums[x * 3 + c] += row[sx * 3 + c];
      }
    }
    uint8_t* o = out.rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const uint32_t n = static_cast<uint32_t>((std::max(x0[x] + 1, x0[x + 1]) - x0[x]) * (yb - ya));
      for (int c = 0; c < 3; ++c) o[x * 3 + c] = static_cast<uint8_t>((sums[x * 3 + c] + n / 2) / n);
    }
  }
  return out;
}

// The picture's pixels when it holds more than |dpi| shows at |shown|:
// the reduced size, or false when it is fine as it is.
bool ReducedSize(int width, int height, ShownSize shown, int dpi, int* new_width, int* new_height) {
  if (dpi <= 0 || shown.width <= 0 || shown.height <= 0) return false;
  const double wanted_w = shown.width / 72.0 * dpi, wanted_h = shown.height / 72.0 * dpi;
  const double scale = std::max(wanted_w / width, wanted_h / height);
  // A little over is not worth another generation of JPEG loss.
  if (scale >= 0.9) return false;
  *new_width = std::max(1, static_cast<int>(std::lround(width * scale)));
  *new_height = std::max(1, static_cast<int>(std::lround(height * scale)));
  return true;
}

// Scales an 8-bit colour or grey image down to |width| x |height| and
// stores it as JPEG; false when its colours are not ones this can redraw.
bool Downsample(QPDFObjectHandle image, int width, int height, int quality) {
  QPDFObjectHandle dict = image.getDict();
  if (!dict.getKey("/BitsPerComponent").isInteger() || dict.getKey("/BitsPerComponent").getIntValue() != 8)
    return false;
  if (!dict.getKey("/Decode").isNull() || dict.getKey("/ImageMask").isBool() ||
      dict.getKey("/Mask").isArray())
    return false;
  const ColourModel model = ModelOf(dict.getKey("/ColorSpace"));
  if (model.kind == ColourModel::kUnknown) return false;
  RgbImage pixels;
  if (!DecodeImage(image, qpdf_dl_all, &pixels)) return false;
  RgbImage small = ShrinkByArea(pixels, width, height);
  const bool grey = model.kind == ColourModel::kGray;
  if (grey) {
    for (size_t i = 0; i < small.rgb.size() / 3; ++i) small.rgb[i] = small.rgb[i * 3];
    small.rgb.resize(small.rgb.size() / 3);
  }
  std::shared_ptr<Buffer> jpeg = EncodeJpeg(small.rgb.data(), small.rgb.size(), width, height,
                                            grey ? 1 : 3, quality);
  image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB"));
  return true;
}

// Re-encodes one image stream when the JPEG form is smaller.
void RecompressImage(QPDFObjectHandle image, int quality) {
  QPDFObjectHandle dict = image.getDict();
  const int components = JpegComponents(dict);
  if (!components || !dict.getKey("/Width").isInteger() || !dict.getKey("/Height").isInteger())
    return;
  const long long width = dict.getKey("/Width").getIntValue();
  const long long height = dict.getKey("/Height").getIntValue();
  if (width <= 0 || height <= 0 || width > 30000 || height > 30000) return;
  std::shared_ptr<Buffer> raw;
  try {
    raw = image.getStreamData(qpdf_dl_all);
  } catch (const std::exception&) {
    return;  // a filter qpdf cannot decode: keep the image as it is
  }
  if (raw->getSize() != static_cast<size_t>(width * height * components)) return;
  std::shared_ptr<Buffer> jpeg = EncodeJpeg(raw->getBuffer(), raw->getSize(), static_cast<int>(width),
                                            static_cast<int>(height), components, quality);
  // A JPEG decoded and encoded again loses detail each time: only worth it
  // for a clear gain.
  const bool was_jpeg = dict.getKey("/Filter").isNameAndEquals("/DCTDecode");
  const size_t limit = image.getRawStreamData()->getSize();
  if (jpeg->getSize() >= (was_jpeg ? limit * 9 / 10 : limit)) return;
  image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
}

// One picture made smaller: scaled down when it holds more pixels than it
// shows at |dpi|, else re-encoded.
void ShrinkImage(QPDFObjectHandle image, ShownSize shown, int dpi, int quality) {
  QPDFObjectHandle dict = image.getDict();
  if (dict.getKey("/Width").isInteger() && dict.getKey("/Height").isInteger()) {
    const long long w = dict.getKey("/Width").getIntValue(), h = dict.getKey("/Height").getIntValue();
    int nw = 0, nh = 0;
    if (w > 0 && h > 0 && w <= 20000 && h <= 20000 &&
        ReducedSize(static_cast<int>(w), static_cast<int>(h), shown, dpi, &nw, &nh) &&
        Downsample(image, nw, nh, quality))
      return;
  }
  RecompressImage(image, quality);
}

// The page's size in points; pictures drawn inside what the page walk does
// not follow are taken as shown at most this large.
ShownSize PageSize(QPDFPageObjectHelper& page) {
  QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
  return {std::fabs(box.urx - box.llx), std::fabs(box.ury - box.lly)};
}

ItemResult Compress(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  return Guard(input, job, [&] {
    auto pdf = OpenPdf(input, job.password());
    QPDFPageDocumentHelper pages(*pdf);
    pages.removeUnreferencedResources();
    auto all = pages.getAllPages();
    const int quality = job.int_option("quality"), dpi = job.int_option("dpi");
    // First where every picture shows and how large (a picture used on
    // several pages counts at its largest), then each picture once.
    std::map<QPDFObjGen, ShownSize> shown;
    std::map<QPDFObjGen, QPDFObjectHandle> images;
    for (auto& page : all) {
      CheckCancel(job);
      CollectShownSizes(page, &shown);
      const ShownSize bound = PageSize(page);
      for (auto& [name, image] : page.getImages()) {
        images.emplace(image.getObjGen(), image);
        ShownSize& s = shown[image.getObjGen()];
        if (s.width <= 0 || s.height <= 0) s = bound;  // drawn where the walk does not look
      }
    }
    size_t done = 0;
    for (auto& [id, image] : images) {
      CheckCancel(job);
      ShrinkImage(image, shown[id], dpi, quality);
      job.Progress(0.5 * static_cast<double>(++done) / static_cast<double>(images.size()));
    }
    Pl_Flate::setCompressionLevel(9);
    auto configure = [](QPDFWriter& w) {
      w.setObjectStreamMode(qpdf_o_generate);
      w.setCompressStreams(true);
      w.setRecompressFlate(true);
      w.setDecodeLevel(qpdf_dl_generalized);
    };
    ItemResult failure;
    std::string written = WritePdf(*pdf, job, OutputStem(input, "压缩"), &failure, configure, 0.5, 1.0);
    if (written.empty()) return failure;
    const long long before = FileSize(input), after = FileSize(written);
    if (after < 0 || after >= before) {
      job.DropOutputs();
      return ItemResult::Done("压缩后没有变小，保留原文件（" + Kilobytes(before) + "）");
    }
    return ItemResult::Done(Kilobytes(before) + " → " + Kilobytes(after));
  });
}

}  // namespace

ModuleSpec CompressModule() {
  ModuleSpec m;
  m.id = "pdfcompress";
  m.action = "压缩";
  m.inputs = {InputKind::kPdf};
  m.options = {{"quality", "图片质量（1-100）", OptionType::kInteger, "60", 1, 100, {}},
               {"dpi", "图片分辨率上限（DPI，0 为不限）", OptionType::kInteger, "150", 0, 1200, {}}};
  m.run = Compress;
  return m;
}

}  // namespace tovu::tools::pdf

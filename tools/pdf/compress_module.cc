// Smaller PDFs: images recompressed as JPEG at the chosen quality where
// that is smaller, unused resources dropped, objects packed into
// compressed object streams. The input is kept when nothing gets smaller.
#include <sys/stat.h>

#include <set>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tools/frame/safe_output.h"
#include "tools/pdf/edit_modules.h"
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
  if (!dict.getKey("/Decode").isNull()) return 0;
  QPDFObjectHandle cs = dict.getKey("/ColorSpace");
  if (cs.isNameAndEquals("/DeviceRGB")) return 3;
  if (cs.isNameAndEquals("/DeviceGray")) return 1;
  return 0;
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
  Pl_Buffer encoded("jpeg");
  Quality config(quality);
  Pl_DCT dct("dct", &encoded, static_cast<JDIMENSION>(width), static_cast<JDIMENSION>(height),
             components, components == 3 ? JCS_RGB : JCS_GRAYSCALE, &config);
  dct.write(raw->getBuffer(), raw->getSize());
  dct.finish();
  std::shared_ptr<Buffer> jpeg = encoded.getBufferSharedPointer();
  // A JPEG decoded and encoded again loses detail each time: only worth it
  // for a clear gain.
  const bool was_jpeg = dict.getKey("/Filter").isNameAndEquals("/DCTDecode");
  const size_t limit = image.getRawStreamData()->getSize();
  if (jpeg->getSize() >= (was_jpeg ? limit * 9 / 10 : limit)) return;
  image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
}

ItemResult Compress(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  return Guard(input, job, [&] {
    auto pdf = OpenPdf(input, job.password());
    QPDFPageDocumentHelper pages(*pdf);
    pages.removeUnreferencedResources();
    std::set<QPDFObjGen> seen;
    auto all = pages.getAllPages();
    for (size_t i = 0; i < all.size(); ++i) {
      CheckCancel(job);
      for (auto& [name, image] : all[i].getImages())
        if (seen.insert(image.getObjGen()).second) RecompressImage(image, job.int_option("quality"));
      job.Progress(0.5 * static_cast<double>(i + 1) / static_cast<double>(all.size()));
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
  m.options = {{"quality", "图片质量（1-100）", OptionType::kInteger, "60", 1, 100, {}}};
  m.run = Compress;
  return m;
}

}  // namespace tovu::tools::pdf

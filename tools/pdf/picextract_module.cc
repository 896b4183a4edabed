// Every picture a PDF holds, once, at its own resolution: JPEG and
// JPEG 2000 streams are written as they are stored; other pictures are
// decoded by qpdf and written as PNG.
#include <cmath>
#include <fstream>
#include <set>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tools/frame/safe_output.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/qpdf_support.h"
#include "tools/pdf/pdf_images.h"
#include "tools/pdf/raster.h"

namespace tovu::tools::pdf {

namespace {

// The filter of an image stored in a form a picture file holds as is:
// ".jpg" for DCT, ".jp2" for JPX, else empty.
std::string StoredExtension(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  if (filter.isNameAndEquals("/DCTDecode")) return ".jpg";
  if (filter.isNameAndEquals("/JPXDecode")) return ".jp2";
  return {};
}

bool WriteBytes(const std::string& path, const std::shared_ptr<Buffer>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data->getBuffer()), static_cast<std::streamsize>(data->getSize()));
  out.close();
  return static_cast<bool>(out);
}

ItemResult ExtractPictures(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  return Guard(input, job, [&] {
    auto pdf = OpenPdf(input, job.password());
    std::set<QPDFObjGen> seen;
    int written = 0, skipped = 0;
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
      CheckCancel(job);
      // Pictures written inside the page text become objects first, so they
      // are found too.
      pages[i].externalizeInlineImages();
      std::vector<QPDFObjectHandle> images;
      pages[i].forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
        if (seen.insert(image.getObjGen()).second) images.push_back(image);
      });
      for (QPDFObjectHandle& image : images) {
        CheckCancel(job);
        const std::string stored = StoredExtension(image.getDict());
        RgbImage pixels;
        if (stored.empty() && !DecodeImage(image, qpdf_dl_specialized, &pixels)) {
          ++skipped;
          continue;
        }
        ItemResult failure;
        const std::string stem = OutputStem(input, "提取图片", "_" + std::to_string(written + 1));
        std::string path = job.NewOutput(stem, stored.empty() ? ".png" : stored, &failure);
        if (path.empty()) return failure;
        bool ok = stored.empty() ? WritePng(pixels, path)
                                 : WriteBytes(path, image.getRawStreamData());
        if (!ok) return WriteFailure(errno ? errno : EIO, job.out_folder());
        ++written;
      }
      job.Progress(static_cast<double>(i + 1) / static_cast<double>(pages.size()));
    }
    std::string note;
    if (written == 0 && skipped == 0) note = "没有找到图片";
    if (skipped > 0) note = std::to_string(skipped) + " 张图片的格式无法导出，已跳过";
    return ItemResult::Done(note);
  });
}

}  // namespace

ModuleSpec PicExtractModule() {
  ModuleSpec m;
  m.id = "pdfpicextract";
  m.action = "提取图片";
  m.inputs = {InputKind::kPdf};
  m.run = ExtractPictures;
  return m;
}

}  // namespace tovu::tools::pdf

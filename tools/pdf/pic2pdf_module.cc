// One PDF from many pictures, in the order given: each picture a page of
// its own size (one pixel a point) or centred on an A4 page turned to suit
// it. JPEG files are embedded as they are.
#include <cairo-pdf.h>

#include <algorithm>
#include <fstream>

#include "tools/frame/job.h"
#include "tools/frame/safe_output.h"
#include "tools/pdf/convert_modules.h"
#include "tools/pdf/raster.h"

namespace tovu::tools::pdf {

namespace {

constexpr double kA4Short = 595.276, kA4Long = 841.89, kA4Margin = 28.35;  // 10 mm

bool ReadJpeg(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  char magic[3] = {};
  if (!in.read(magic, 3) || std::string(magic, 3) != "\xff\xd8\xff") return false;
  in.seekg(0);
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return in.good() || in.eof();
}

ItemResult PicturesToPdf(const std::vector<std::string>& inputs, Job& job) {
  ItemResult failure;
  std::string out = job.NewOutput(OutputStem(inputs.front(), "转PDF"), ".pdf", &failure);
  if (out.empty()) return failure;
  const bool a4 = job.option("page") == "a4";
  cairo_surface_t* pdf = cairo_pdf_surface_create(out.c_str(), kA4Short, kA4Long);
  cairo_t* cr = cairo_create(pdf);
  ItemResult result = ItemResult::Done();
  for (size_t i = 0; i < inputs.size() && result.ok(); ++i) {
    if (job.cancelled()) {
      result = ItemResult::Fail(ErrorKind::kCancelled, "已取消");
      break;
    }
    std::string error;
    bool turned = false;
    Surface picture = LoadPicture(inputs[i], &error, &turned);
    if (!picture) {
      result = ItemResult::Fail(ErrorKind::kDamaged, error);
      break;
    }
    const double w = cairo_image_surface_get_width(picture.get());
    const double h = cairo_image_surface_get_height(picture.get());
    // A JPEG keeps its own bytes in the PDF (no second compression); the
    // turned pixels of an EXIF-rotated one are the exception.
    std::string* jpeg = new std::string;
    if (!turned && ReadJpeg(inputs[i], jpeg)) {
      cairo_surface_set_mime_data(picture.get(), CAIRO_MIME_TYPE_JPEG,
                                  reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(),
                                  [](void* p) { delete static_cast<std::string*>(p); }, jpeg);
    } else {
      delete jpeg;
    }
    double page_w = w, page_h = h, scale = 1.0, x = 0, y = 0;
    if (a4) {
      const bool wide = w > h;
      page_w = wide ? kA4Long : kA4Short;
      page_h = wide ? kA4Short : kA4Long;
      scale = std::min({1.0, (page_w - 2 * kA4Margin) / w, (page_h - 2 * kA4Margin) / h});
      x = (page_w - w * scale) / 2;
      y = (page_h - h * scale) / 2;
    }
    cairo_pdf_surface_set_size(pdf, page_w, page_h);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_show_page(cr);
    job.Progress(static_cast<double>(i + 1) / static_cast<double>(inputs.size()));
  }
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  if (result.ok() && cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS)
    result = WriteFailure(errno ? errno : EIO, job.out_folder());
  cairo_surface_destroy(pdf);
  return result;
}

}  // namespace

ModuleSpec PicToPdfModule() {
  ModuleSpec m;
  m.id = "pic2pdf";
  m.action = "转PDF";
  m.inputs = {InputKind::kImage};
  m.joins_files = true;
  m.options = {{"page", "页面大小", OptionType::kChoice, "fit", 0, 0, {"fit", "a4"}, {"与图片相同", "A4"}}};
  m.run = PicturesToPdf;
  return m;
}

}  // namespace tovu::tools::pdf

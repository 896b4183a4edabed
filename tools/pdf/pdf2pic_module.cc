// PDF pages as pictures: poppler draws each page into a Cairo image at the
// chosen resolution, pages spread over the workers, each thread with its
// own poppler document.
#include <glib.h>
#include <poppler.h>

#include <cmath>
#include <filesystem>

#include "tools/frame/page_ranges.h"
#include "tools/frame/safe_output.h"
#include "tools/frame/spread.h"
#include "tools/pdf/convert_modules.h"
#include "tools/pdf/poppler_document.h"
#include "tools/pdf/raster.h"

namespace tovu::tools::pdf {

namespace {

bool DrawPage(PopplerDocument* doc, int index, double dpi, bool jpeg, const std::string& path,
              std::string* error) {
  PopplerPage* page = poppler_document_get_page(doc, index);
  if (!page) {
    *error = "第 " + std::to_string(index + 1) + " 页无法读取";
    return false;
  }
  double w = 0, h = 0;
  poppler_page_get_size(page, &w, &h);
  // PDF sizes are in points, 72 to the inch. An A4 page of 595.276 by 841.89 points at 150 dpi
  // scales by about 2.083 and rounds up to 1241 by 1754 pixels, and max keeps each side at least
  // 1.
  const double scale = dpi / 72.0;
  const int pw = std::max(1, static_cast<int>(std::ceil(w * scale)));
  const int ph = std::max(1, static_cast<int>(std::ceil(h * scale)));
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph));
  bool ok = cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_t* cr = cairo_create(surface.get());
    // A new image surface is all zeros, which is black in RGB24, so the page is painted white
    // first to give unmarked areas a paper background.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Scaling the context lets poppler draw in points while the pixels come out at the chosen
    // resolution.
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    ok = WriteSurface(surface.get(), path, jpeg, 90);
    if (!ok) *error = "无法写入图片文件";
  } else {
    *error = "第 " + std::to_string(index + 1) + " 页在这个分辨率下太大";
  }
  // The page is released on success and on both failure paths.
  g_object_unref(page);
  return ok;
}

ItemResult PdfToPictures(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  ItemResult failure;
  Document doc = Open(input, job.password(), !job.password().empty(), &failure);
  if (!doc) return failure;
  std::vector<int> pages;
  std::string error;
  if (!ParsePages(job.option("ranges"), poppler_document_get_n_pages(doc.get()), &pages, &error))
    return ItemResult::Fail(ErrorKind::kBadInput, error);
  const bool jpeg = job.option("format") == "jpg";
  const double dpi = job.int_option("dpi");
  // Outputs are asked for here, on the item's thread; the steps only write.
  std::vector<std::string> paths;
  for (int p : pages) {
    std::string path = job.NewOutput(OutputStem(input, "图片", "_" + std::to_string(p)),
                                     jpeg ? ".jpg" : ".png", &failure);
    if (path.empty()) return failure;
    paths.push_back(path);
  }
  // Each step made opens input again and owns that Document through the shared_ptr it captures, so
  // steps share no poppler document. An open failure here is only reported when the step runs.
  auto make_step = [&]() -> SpreadStep {
    ItemResult ignored;
    auto own = std::make_shared<Document>(Open(input, job.password(), true, &ignored));
    return [&, own](size_t i, std::string* error) {
      if (!*own) {
        *error = "无法打开 " + input;
        return false;
      }
      // Step i draws pages[i], turned to poppler's 0-based index, into the path reserved for it
      // above.
      return DrawPage(own->get(), pages[i] - 1, dpi, jpeg, paths[i], error);
    };
  };
  auto progress = [&](size_t finished) {
    job.Progress(static_cast<double>(finished) / static_cast<double>(pages.size()));
  };
  // A failed Spread is reported as a cancel when the job was cancelled, and otherwise with the
  // error text Spread left.
  if (!Spread(pages.size(), job, make_step, progress, &error)) {
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    return ItemResult::Fail(ErrorKind::kFailed, error);
  }
  return ItemResult::Done();
}

}  // namespace

ModuleSpec PdfToPicModule() {
  ModuleSpec m;
  m.id = "pdf2pic";
  m.action = "图片";
  m.inputs = {InputKind::kPdf};
  m.options = {
      {"format", "图片格式", OptionType::kChoice, "png", 0, 0, {"png", "jpg"}, {"PNG", "JPG"}},
      {"dpi", "分辨率（DPI）", OptionType::kInteger, "150", 36, 1200, {}},
      {"ranges", "页码范围（如 1-3,5,8-）", OptionType::kRanges, "", 0, 0, {}},
  };
  m.run = PdfToPictures;
  return m;
}

}  // namespace tovu::tools::pdf

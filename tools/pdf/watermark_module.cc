// Watermarks: a text and/or a picture drawn once per page size with
// Cairo's PDF surface, and stamped over the chosen pages as a form XObject,
// upright however the page is turned.
#include <cairo-pdf.h>

#include <cmath>
#include <map>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tools/frame/page_ranges.h"
#include "tools/frame/safe_output.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/qpdf_support.h"
#include "tools/pdf/raster.h"

namespace tovu::tools::pdf {

namespace {

constexpr double kMargin = 36.0;  // half an inch from the edges

struct Mark {
  std::string text;
  cairo_surface_t* picture = nullptr;  // not owned
  std::string position;
  double opacity = 0.3;
  double angle = 0.0;  // degrees, counter-clockwise
  double font_size = 48;
  double picture_share = 0.3;  // picture width / page width
};

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws |w| x |h| content (already sized) centred at the origin.
using DrawAtOrigin = std::function<void(cairo_t*)>;

// Places a w x h box, turned by the mark's angle, at the mark's position
// on a page_w x page_h page (y down), once or tiled.
void Place(cairo_t* cr, const Mark& mark, double page_w, double page_h, double w, double h,
           const DrawAtOrigin& draw) {
  const double a = mark.angle * M_PI / 180.0;
  const double bw = std::fabs(w * std::cos(a)) + std::fabs(h * std::sin(a));
  const double bh = std::fabs(w * std::sin(a)) + std::fabs(h * std::cos(a));
  std::vector<std::pair<double, double>> centres;
  const std::string& p = mark.position;
  if (p == "tile") {
    const double step_x = bw + kMargin * 2, step_y = bh + kMargin * 2;
    for (double y = step_y / 2; y < page_h + step_y / 2; y += step_y)
      for (double x = step_x / 2; x < page_w + step_x / 2; x += step_x) centres.emplace_back(x, y);
  } else {
    double x = page_w / 2, y = page_h / 2;
    if (p.find("left") != std::string::npos) x = kMargin + bw / 2;
    if (p.find("right") != std::string::npos) x = page_w - kMargin - bw / 2;
    if (p.find("top") != std::string::npos) y = kMargin + bh / 2;
    if (p.find("bottom") != std::string::npos) y = page_h - kMargin - bh / 2;
    centres.emplace_back(x, y);
  }
  for (auto [x, y] : centres) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -a);  // y runs down: a negative turn is counter-clockwise
    draw(cr);
    cairo_restore(cr);
  }
}

// The overlay for a page_w x page_h page, as PDF bytes.
std::string DrawOverlay(const Mark& mark, double page_w, double page_h) {
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(Append, &bytes, page_w, page_h);
  cairo_t* cr = cairo_create(surface);
  if (mark.picture) {
    const double pw = cairo_image_surface_get_width(mark.picture);
    const double ph = cairo_image_surface_get_height(mark.picture);
    const double scale = page_w * mark.picture_share / pw;
    Place(cr, mark, page_w, page_h, pw * scale, ph * scale, [&](cairo_t* c) {
      cairo_scale(c, scale, scale);
      cairo_set_source_surface(c, mark.picture, -pw / 2, -ph / 2);
      cairo_paint_with_alpha(c, mark.opacity);
    });
  }
  if (!mark.text.empty()) {
    // A family with Chinese glyphs; fontconfig falls back when it is absent.
    cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, mark.font_size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, mark.text.c_str(), &ext);
    Place(cr, mark, page_w, page_h, ext.width, ext.height, [&](cairo_t* c) {
      cairo_set_source_rgba(c, 0.5, 0.5, 0.5, mark.opacity);
      cairo_move_to(c, -ext.width / 2 - ext.x_bearing, -ext.height / 2 - ext.y_bearing);
      cairo_show_text(c, mark.text.c_str());
    });
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return bytes;
}

// Overlays made so far, one per displayed page size, as forms of the
// target document.
class Overlays {
 public:
  Overlays(QPDF& target, const Mark& mark) : target_(target), mark_(mark) {}

  QPDFObjectHandle For(double w, double h) {
    auto key = std::make_pair(std::lround(w * 10), std::lround(h * 10));
    auto it = forms_.find(key);
    if (it != forms_.end()) return it->second;
    // The source document must outlive the copies taken from it.
    bytes_.push_back(std::make_unique<std::string>(DrawOverlay(mark_, w, h)));
    sources_.push_back(std::make_unique<QPDF>());
    sources_.back()->processMemoryFile("watermark", bytes_.back()->data(), bytes_.back()->size());
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(*sources_.back()).getAllPages().at(0);
    QPDFObjectHandle form = target_.copyForeignObject(page.getFormXObjectForPage());
    forms_.emplace(key, form);
    return form;
  }

 private:
  QPDF& target_;
  const Mark& mark_;
  std::vector<std::unique_ptr<std::string>> bytes_;
  std::vector<std::unique_ptr<QPDF>> sources_;
  std::map<std::pair<long, long>, QPDFObjectHandle> forms_;
};

void Stamp(QPDF& pdf, QPDFPageObjectHelper& page, Overlays& overlays) {
  QPDFObjectHandle::Rectangle box = page.getCropBox(false, true).getArrayAsRectangle();
  double w = box.urx - box.llx, h = box.ury - box.lly;
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  int turn = rotate.isInteger() ? static_cast<int>(((rotate.getIntValue() % 360) + 360) % 360) : 0;
  if (turn == 90 || turn == 270) std::swap(w, h);
  QPDFObjectHandle form = overlays.For(w, h);
  QPDFObjectHandle resources = page.getAttribute("/Resources", true);
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    page.getObjectHandle().replaceKey("/Resources", resources);
  }
  if (!resources.getKey("/XObject").isDictionary())
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  int suffix = 0;
  const std::string name = resources.getUniqueResourceName("/TovuMark", suffix);
  resources.getKey("/XObject").replaceKey(name, form);
  const std::string place = page.placeFormXObject(form, name, box, true, true, true);
  // The page's own drawing is closed in q/Q so its state cannot move the mark.
  page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
  page.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\nq\n" + place + "\nQ\n"), false);
}

ItemResult Watermark(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  Mark mark;
  mark.text = job.option("text");
  mark.position = job.option("position");
  mark.opacity = job.int_option("opacity") / 100.0;
  mark.angle = job.int_option("angle");
  mark.font_size = job.int_option("size");
  mark.picture_share = job.int_option("scale") / 100.0;
  Surface picture;
  if (!job.option("image").empty()) {
    std::string error;
    picture = LoadPicture(job.option("image"), &error);
    if (!picture) return ItemResult::Fail(ErrorKind::kBadInput, error);
    mark.picture = picture.get();
  }
  if (mark.text.empty() && !mark.picture)
    return ItemResult::Fail(ErrorKind::kBadInput, "请填写水印文字或选择水印图片");
  return Guard(input, job, [&] {
    auto pdf = OpenPdf(input, job.password());
    std::vector<int> pages;
    std::string error;
    if (!ParsePages(job.option("ranges"), PageCount(*pdf), &pages, &error))
      return ItemResult::Fail(ErrorKind::kBadInput, error);
    auto all = QPDFPageDocumentHelper(*pdf).getAllPages();
    std::vector<bool> done(all.size() + 1, false);
    Overlays overlays(*pdf, mark);
    for (size_t i = 0; i < pages.size(); ++i) {
      CheckCancel(job);
      size_t p = static_cast<size_t>(pages[i]);
      if (done[p]) continue;  // a page listed twice gets one mark
      done[p] = true;
      Stamp(*pdf, all[p - 1], overlays);
      job.Progress(0.5 * static_cast<double>(i + 1) / static_cast<double>(pages.size()));
    }
    ItemResult failure;
    if (WritePdf(*pdf, job, OutputStem(input, "水印"), &failure, nullptr, 0.5, 1.0).empty())
      return failure;
    return ItemResult::Done();
  });
}

}  // namespace

ModuleSpec WatermarkModule() {
  ModuleSpec m;
  m.id = "pdfwatermark";
  m.action = "水印";
  m.inputs = {InputKind::kPdf};
  m.options = {
      {"text", "水印文字", OptionType::kText, "", 0, 0, {}},
      {"image", "水印图片", OptionType::kFile, "", 0, 0, {}},
      {"position", "位置", OptionType::kChoice, "center", 0, 0,
       {"center", "top-left", "top-right", "bottom-left", "bottom-right", "tile"},
       {"居中", "左上", "右上", "左下", "右下", "平铺"}},
      {"opacity", "不透明度（%）", OptionType::kInteger, "30", 1, 100, {}},
      {"angle", "角度（逆时针）", OptionType::kInteger, "45", -180, 180, {}},
      {"size", "文字大小（磅）", OptionType::kInteger, "48", 6, 400, {}},
      {"scale", "图片宽度（页宽的%）", OptionType::kInteger, "30", 1, 100, {}},
      {"ranges", "页码范围（如 1-3,5,8-）", OptionType::kRanges, "", 0, 0, {}},
  };
  m.run = Watermark;
  return m;
}

}  // namespace tovu::tools::pdf

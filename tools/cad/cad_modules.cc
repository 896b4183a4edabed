// DXF drawings through the office suite's DXF import (to PDF), pictures of
// that PDF drawn by poppler; the CAD modules this desktop cannot run say so.
#include "tools/cad/cad_modules.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <poppler.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/frame/office_suite.h"
#include "tools/frame/content_type.h"
#include "tools/frame/job.h"
#include "tools/frame/safe_output.h"

namespace tovu::tools::cad {

namespace {

namespace fs = std::filesystem;

// Named to the user when the office suite cannot be found; the no-office test looks for this exact
// name.
constexpr char kOfficePackage[] = "libreoffice-draw-nogui";
constexpr char kOnlyDxf[] =
    "这个桌面上只能转换 DXF 图纸；DWG 和 DWF 需要的转换程序不在系统的软件源中。"
    "请在绘图软件中把图纸另存为 DXF 后再转换。";

// Why |path| is not a drawing this desktop converts; empty when it is DXF.
std::string RefusalFor(const std::string& path) {
  // SniffInput decides what counts as DXF; any other file is read only to pick a clearer refusal.
  int error = 0;
  if (SniffInput(path, {InputKind::kDxf}, &error) == SniffResult::kAccepted) return {};
  std::ifstream in(path, std::ios::binary);
  // Zeroed first, so a file shorter than eight bytes compares against zeros and matches neither
  // DWG nor DWF.
  char head[8] = {};
  in.read(head, sizeof head);
  const bool dwg = std::memcmp(head, "AC1", 3) == 0;  // "AC1015", "AC1032", ...
  const bool dwf = std::memcmp(head, "(DWF V", 6) == 0 || std::memcmp(head, "(W2D V", 6) == 0;
  if (dwg) return std::string("DWG 图纸无法转换：") + kOnlyDxf;
  if (dwf) return std::string("DWF 图纸无法转换：") + kOnlyDxf;
  // Any other file, including a text file named .dxf, is refused by its file name, e.g. "notes.dxf
  // 不是DXF图纸".
  return fs::path(path).filename().string() + " 不是DXF图纸";
}

// |input| (DXF) to a PDF at |pdf| in a scratch folder; a failure result or
// Done.
ItemResult DxfToPdf(const std::string& input, const ScratchFolder& scratch, Job& job, std::string* pdf) {
  OfficeConversion conversion;
  conversion.source = input;
  conversion.link_name = "drawing.dxf";
  conversion.target = "pdf:draw_pdf_Export";
  conversion.out_ext = "pdf";
  conversion.package = kOfficePackage;
  conversion.timeout_s = job.int_option("timeout");
  job.Progress(0.1);
  OfficeRun run = RunOfficeConversion(conversion, scratch, job);
  // A failed run returns its own failure unchanged; a run with no failure that produced nothing is
  // reported as a damaged drawing.
  if (!run.failure.ok()) return run.failure;
  if (run.produced.empty())
    return ItemResult::Fail(ErrorKind::kDamaged,
                            fs::path(input).filename().string() + " 无法转换（图纸损坏或内容不受支持）");
  *pdf = run.produced;
  // DXF to PDF takes progress up to 0.6; ToPicture spends the remaining 0.4 on pages.
  job.Progress(0.6);
  return ItemResult::Done();
}

ItemResult ToPdf(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  std::string refusal = RefusalFor(input);
  if (!refusal.empty()) return ItemResult::Fail(ErrorKind::kWrongType, refusal);
  ScratchFolder scratch("tovu-cad");
  if (scratch.path().empty()) return ItemResult::Fail(ErrorKind::kFailed, "无法创建临时文件夹");
  std::string pdf;
  ItemResult made = DxfToPdf(input, scratch, job, &pdf);
  if (!made.ok()) return made;
  ItemResult failure;
  std::string out = job.NewOutput(OutputStem(input, "转PDF"), ".pdf", &failure);
  if (out.empty()) return failure;
  std::error_code ec;
  // The PDF is copied out of the scratch folder onto the path NewOutput reserved, replacing
  // whatever that path holds.
  fs::copy_file(pdf, out, fs::copy_options::overwrite_existing, ec);
  if (ec) return WriteFailure(ec.value(), job.out_folder());
  return ItemResult::Done();
}

// One page drawn on white at |dpi| and written as PNG or JPEG to |path|.
bool DrawPage(PopplerPage* page, double dpi, bool jpeg, const std::string& path) {
  double w_pt = 0, h_pt = 0;
  poppler_page_get_size(page, &w_pt, &h_pt);
  // Points are 1/72 inch, so pixels = points × dpi / 72, rounded and at least 1; a page 595 pt
  // wide at 150 dpi gives 1239.6, so 1240 pixels.
  const int w = std::max(1, static_cast<int>(w_pt * dpi / 72.0 + 0.5));
  const int h = std::max(1, static_cast<int>(h_pt * dpi / 72.0 + 0.5));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  // RGB24 has no alpha and a new cairo image surface starts zeroed, so without this fill the empty
  // parts of the drawing would come out black.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, dpi / 72.0, dpi / 72.0);
  poppler_page_render_for_printing(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  bool ok = false;
  if (!jpeg) {
    ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  } else {
    // gdk-pixbuf holds 3 bytes per pixel in R, G, B order, while the cairo surface holds 4 per
    // pixel.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    const int src_stride = cairo_image_surface_get_stride(surface);
    unsigned char* dst = gdk_pixbuf_get_pixels(pixbuf);
    const int dst_stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t px;
        // Each RGB24 pixel is a native-endian 32-bit 0x00RRGGBB; reading the whole word keeps the
        // shifts right on any byte order, e.g. 0x00FF8000 gives R 255, G 128, B 0.
        std::memcpy(&px, src + y * src_stride + x * 4, 4);
        dst[y * dst_stride + x * 3] = static_cast<unsigned char>(px >> 16);
        dst[y * dst_stride + x * 3 + 1] = static_cast<unsigned char>(px >> 8);
        dst[y * dst_stride + x * 3 + 2] = static_cast<unsigned char>(px);
      }
    ok = gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", "92", nullptr);
    g_object_unref(pixbuf);
  }
  cairo_surface_destroy(surface);
  return ok;
}

ItemResult ToPicture(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  std::string refusal = RefusalFor(input);
  if (!refusal.empty()) return ItemResult::Fail(ErrorKind::kWrongType, refusal);
  ScratchFolder scratch("tovu-cad");
  if (scratch.path().empty()) return ItemResult::Fail(ErrorKind::kFailed, "无法创建临时文件夹");
  std::string pdf;
  ItemResult made = DxfToPdf(input, scratch, job, &pdf);
  if (!made.ok()) return made;
  // poppler opens files by URI; a path that cannot become a URI leaves doc null and ends in the
  // same failure as an unreadable PDF.
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, nullptr) : nullptr;
  g_free(uri);
  if (!doc) return ItemResult::Fail(ErrorKind::kDamaged, "转换结果无法读取");
  const bool jpeg = job.option("format") == "jpg";
  const int pages = poppler_document_get_n_pages(doc);
  ItemResult result = ItemResult::Done();
  // Stops at the first failure or cancel; a PDF with zero pages writes nothing and still returns
  // Done.
  for (int i = 0; i < pages && result.ok(); ++i) {
    if (job.cancelled()) {
      result = ItemResult::Fail(ErrorKind::kCancelled, "已取消");
      break;
    }
    ItemResult failure;
    // Pages are numbered from 1 in the name, e.g. the second page gives "<name>_转图片_2.png".
    std::string out = job.NewOutput(OutputStem(input, "转图片", "_" + std::to_string(i + 1)),
                                    jpeg ? ".jpg" : ".png", &failure);
    if (out.empty()) {
      result = failure;
      break;
    }
    PopplerPage* page = poppler_document_get_page(doc, i);
    // A page poppler cannot fetch counts as a failed write, the same as a failed save.
    const bool drawn = page && DrawPage(page, job.int_option("dpi"), jpeg, out);
    if (page) g_object_unref(page);
    if (!drawn) result = WriteFailure(EIO, job.out_folder());
    // Each finished page adds its share of the last 0.4: with 4 pages progress goes 0.7, 0.8, 0.9,
    // 1.0.
    job.Progress(0.6 + 0.4 * (i + 1) / pages);
  }
  g_object_unref(doc);
  return result;
}

std::string MissingOffice() { return MissingOfficeSuite(kOfficePackage); }

// Shared by both working modules: integer seconds, default 300, accepted from 10 to 3600.
OptionSpec Timeout() { return {"timeout", "超时（秒）", OptionType::kInteger, "300", 10, 3600, {}}; }

}  // namespace

ModuleSpec CadToPdfModule() {
  ModuleSpec m;
  m.id = "cad2pdf";
  m.action = "转PDF";
  // Any file is accepted, so DWG, DWF and misnamed files reach RefusalFor and fail with its
  // explanation.
  m.inputs = {InputKind::kDxf, InputKind::kAnyFile};
  m.options = {Timeout()};
  m.run = ToPdf;
  m.missing_runtime = MissingOffice;
  m.notice = kOnlyDxf;
  return m;
}

ModuleSpec CadToPictureModule() {
  ModuleSpec m;
  m.id = "cad2pic";
  m.action = "转图片";
  m.inputs = {InputKind::kDxf, InputKind::kAnyFile};
  // png and jpg are the values the option takes, PNG and JPG what is shown; dpi runs 36 to 1200,
  // default 150.
  m.options = {{"format", "图片格式", OptionType::kChoice, "png", 0, 0, {"png", "jpg"}, {"PNG", "JPG"}},
               {"dpi", "分辨率（DPI）", OptionType::kInteger, "150", 36, 1200, {}},
               Timeout()};
  m.run = ToPicture;
  m.missing_runtime = MissingOffice;
  m.notice = kOnlyDxf;
  return m;
}

ModuleSpec UnsupportedModule(const char* id, const char* action, const char* sentence) {
  ModuleSpec m;
  m.id = id;
  m.action = action;
  m.inputs = {InputKind::kAnyFile};
  m.notice = sentence;
  // Copied into a string the lambda owns, so the module does not depend on how long the char
  // pointer lives.
  const std::string words = sentence;
  // With no missing_runtime set, nothing is checked before running; each file fails with the
  // notice sentence itself.
  m.run = [words](const std::vector<std::string>&, Job&) { return ItemResult::Fail(ErrorKind::kFailed, words); };
  return m;
}

ToolProgram DraftlonProgram() {
  // Module order matters: the conversion test reaches the PDF module as modules[1].
  return {"Draftlon.exe",
          "cadconvert",
          "CAD转换",
          {UnsupportedModule("cad_versionconvert", "版本转换",
                             "这个桌面上无法转换 CAD 图纸的版本：DWG 的读写程序不在系统的软件源中。"
                             "DXF 图纸可以用“CAD转PDF”或“CAD转图片”查看和输出。"),
           CadToPdfModule(), CadToPictureModule(),
           UnsupportedModule("pdf2cad", "转CAD",
                             "这个桌面上无法把 PDF 转成 CAD 图纸：没有可用的矢量识别程序。"
                             "DXF 图纸可以用“CAD转PDF”转成 PDF。"),
           UnsupportedModule("dwg2dxf_dxf2dwg", "互转",
                             "这个桌面上无法在 DWG 和 DXF 之间转换：DWG 的读写程序不在系统的软件源中。"
                             "DXF 图纸可以用“CAD转PDF”或“CAD转图片”输出。"),
           UnsupportedModule("cad2dwf", "转DWF",
                             "这个桌面上无法输出 DWF：它的写入程序不在系统的软件源中。"
                             "DXF 图纸可以用“CAD转PDF”转成 PDF 发送给他人。")}};
}

}  // namespace tovu::tools::cad

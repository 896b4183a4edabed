// Office formats through the office suite in headless mode.
#include <glib.h>

#include <filesystem>

#include "tools/frame/job.h"
#include "tools/frame/office_suite.h"
#include "tools/frame/safe_output.h"
#include "tools/pdf/convert_modules.h"
#include "tools/pdf/pdf_tables.h"
#include "tools/pdf/poppler_document.h"

namespace tovu::tools::pdf {

namespace {

namespace fs = std::filesystem;

// A number as the spreadsheet's value attribute (shortest exact form).
std::string ValueText(double v) {
  // g_ascii_dtostr writes '.' whatever the locale, with enough digits to read back the same
  // double, so 1234.5 stays 1234.5 rather than becoming 1234,5.
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr(buffer, sizeof(buffer), v);
}

// One office conversion: what it reads, what --convert-to receives, and which package to name when
// soffice is missing.
struct Conversion {
  const char* id;
  const char* action;
  InputKind input;
  const char* infilter;  // "" for the default import
  const char* target;    // --convert-to argument
  const char* ext;       // output extension
  const char* package;   // Debian package with the needed part of the suite
};

// |source| converted by the office suite into a new output named after
// |input| (the user's file; |source| may be a file made from it).
ItemResult ConvertFile(const Conversion& c, const std::string& source, const std::string& input, Job& job) {
  // The suite's output lands in this scratch folder; only the copy made below reaches the user's
  // folder.
  ScratchFolder scratch;
  OfficeConversion conversion;
  conversion.source = source;
  // The suite sees a fixed name such as input.pdf that keeps only the source's extension.
  conversion.link_name = "input" + fs::path(source).extension().string();
  conversion.infilter = c.infilter;
  conversion.target = c.target;
  conversion.out_ext = c.ext;
  conversion.package = c.package;
  // The timeout ranges from 1 to 3600 seconds with a default of 300, set by the option in
  // OfficeModule.
  conversion.timeout_s = job.int_option("timeout");
  job.Progress(0.1);
  OfficeRun run = RunOfficeConversion(conversion, scratch, job);
  if (!run.failure.ok()) return run.failure;
  // A run that did not fail but wrote nothing means the suite could not read the file, and it is
  // reported as damaged.
  if (run.produced.empty())
    return ItemResult::Fail(ErrorKind::kDamaged,
                            fs::path(input).filename().string() + " 无法转换（文件损坏或格式不受支持）");
  ItemResult failure;
  // The name comes from |input|, so pdf2excel's output is named after the PDF and not after
  // table.fods.
  std::string out = job.NewOutput(OutputStem(input, c.action), std::string(".") + c.ext, &failure);
  if (out.empty()) return failure;
  std::error_code ec;
  // overwrite_existing lets the copy go onto the path NewOutput returned even if a file already
  // stands there.
  fs::copy_file(run.produced, out, fs::copy_options::overwrite_existing, ec);
  if (ec) return WriteFailure(ec.value(), job.out_folder());
  return ItemResult::Done();
}

ItemResult Convert(const Conversion& c, const std::vector<std::string>& inputs, Job& job) {
  return ConvertFile(c, inputs.front(), inputs.front(), job);
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t') out += ch;
    }
  }
  return out;
}

// One sheet per page as a flat spreadsheet document the office suite
// reads; numbers as numbers.
std::string FlatSpreadsheet(const std::vector<std::vector<std::vector<std::string>>>& pages) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\""
      " office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
      "<office:body><office:spreadsheet>";
  for (size_t p = 0; p < pages.size(); ++p) {
    x += "<table:table table:name=\"第" + std::to_string(p + 1) + "页\">";
    // A page without words still gets a sheet, holding one empty cell, so sheet numbers match page
    // numbers.
    if (pages[p].empty()) x += "<table:table-row><table:table-cell/></table:table-row>";
    for (const auto& row : pages[p]) {
      x += "<table:table-row>";
      for (const std::string& cell : row) {
        double value = 0;
        if (cell.empty())
          x += "<table:table-cell/>";
        else if (CellNumber(cell, &value))
          x += "<table:table-cell office:value-type=\"float\" office:value=\"" + ValueText(value) +
               "\"><text:p>" + XmlEscaped(cell) + "</text:p></table:table-cell>";
        else
          x += "<table:table-cell office:value-type=\"string\"><text:p>" + XmlEscaped(cell) +
               "</text:p></table:table-cell>";
      }
      x += "</table:table-row>";
    }
    x += "</table:table>";
  }
  return x + "</office:spreadsheet></office:body></office:document>\n";
}

// Each page's words with their boxes, as poppler lays the text out.
std::vector<PlacedWord> PageWords(PopplerPage* page) {
  std::vector<PlacedWord> boxes;
  PopplerRectangle* rects = nullptr;
  guint n = 0;
  // The text and the layout rectangles come from the same page, one rectangle per character, and
  // WordsOf pairs them up; both are freed with g_free.
  gchar* text = poppler_page_get_text(page);
  if (poppler_page_get_text_layout(page, &rects, &n)) {
    for (guint i = 0; i < n; ++i) boxes.push_back({"", rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
    g_free(rects);
  }
  std::vector<PlacedWord> words = WordsOf(text ? text : "", boxes);
  g_free(text);
  return words;
}

ItemResult PdfToExcel(const Conversion& c, const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  ItemResult failure;
  Document doc = Open(input, job.password(), !job.password().empty(), &failure);
  if (!doc) return failure;
  const int count = poppler_document_get_n_pages(doc.get());
  std::vector<std::vector<std::vector<std::string>>> pages;
  bool any_text = false;
  for (int i = 0; i < count; ++i) {
    // Cancellation is checked before each page, so a cancel takes effect within one page.
    if (job.cancelled()) return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    PopplerPage* page = poppler_document_get_page(doc.get(), i);
    // A page that cannot be loaded counts as a page without words but still keeps its place in
    // |pages|.
    std::vector<PlacedWord> words = page ? PageWords(page) : std::vector<PlacedWord>();
    if (page) g_object_unref(page);
    any_text = any_text || !words.empty();
    pages.push_back(FindTable(std::move(words)));
    // Reading the pages fills the first tenth of the progress; for example, page 2 of 4 reports
    // 0.05.
    job.Progress(0.1 * (i + 1) / std::max(1, count));
  }
  // The file fails only when every page lacks words; one text page among scans is enough to go on.
  if (!any_text)
    return ItemResult::Fail(ErrorKind::kFailed,
                            fs::path(input).filename().string() + " 没有可提取的文字（可能是扫描件，请先做文字识别）");
  ScratchFolder scratch("tovu-table");
  const std::string table = scratch.path() + "/table.fods";
  // The flat file is written in one piece. An empty scratch path or a failed write ends the item
  // before the suite is started.
  if (scratch.path().empty() || !g_file_set_contents(table.c_str(), FlatSpreadsheet(pages).c_str(), -1, nullptr))
    return ItemResult::Fail(ErrorKind::kFailed, "无法创建临时文件");
  // From here the path is the same as for the other office modules, with the flat file as the
  // source.
  return ConvertFile(c, table, input, job);
}

ModuleSpec OfficeModule(const Conversion& c) {
  ModuleSpec m;
  m.id = c.id;
  m.action = c.action;
  m.inputs = {c.input};
  // This is the only option every office module has.
  m.options = {{"timeout", "超时（秒）", OptionType::kInteger, "300", 1, 3600, {}}};
  // |c| is copied into the lambda; its strings are literals, so the copy stays valid.
  m.run = [c](const std::vector<std::string>& inputs, Job& job) { return Convert(c, inputs, job); };
  const std::string package = c.package;
  // The package name is copied into a std::string so the check can still name it after |c| is
  // gone.
  m.missing_runtime = [package] { return MissingOfficeSuite(package); };
  return m;
}

}  // namespace

ModuleSpec WordToPdfModule() {
  return OfficeModule({"word2pdf", "转PDF", InputKind::kWord, "", "pdf", "pdf", "libreoffice-writer-nogui"});
}

ModuleSpec ExcelToPdfModule() {
  return OfficeModule({"excel2pdf", "转PDF", InputKind::kSheet, "", "pdf", "pdf", "libreoffice-calc-nogui"});
}

ModuleSpec PptToPdfModule() {
  return OfficeModule({"ppt2pdf", "转PDF", InputKind::kSlides, "", "pdf", "pdf", "libreoffice-impress-nogui"});
}

ModuleSpec PdfToWordModule() {
  // The writer_pdf_import filter makes the suite open the PDF as a text document, so it can be
  // saved as DOCX.
  return OfficeModule({"pdf2word", "转Word", InputKind::kPdf, "writer_pdf_import", "docx:MS Word 2007 XML",
                       "docx", "libreoffice-writer-nogui"});
}

ModuleSpec PdfToPptModule() {
  return OfficeModule({"pdf2ppt", "转PPT", InputKind::kPdf, "impress_pdf_import",
                       "pptx:Impress MS PowerPoint 2007 XML", "pptx", "libreoffice-impress-nogui"});
}

ModuleSpec PdfToExcelModule() {
  const Conversion c{"pdf2excel", "转Excel", InputKind::kPdf, "", "xlsx:Calc MS Excel 2007 XML", "xlsx",
                     "libreoffice-calc-nogui"};
  ModuleSpec m = OfficeModule(c);
  // Only run is replaced; the timeout option and the missing-suite check come from OfficeModule.
  m.run = [c](const std::vector<std::string>& inputs, Job& job) { return PdfToExcel(c, inputs, job); };
  m.notice = "按文字的位置找出表格的行和列，每页一个工作表；扫描件请先做文字识别。";
  return m;
}

}  // namespace tovu::tools::pdf

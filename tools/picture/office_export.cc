/*
 * Turns recognised text into a Word file. FlatOdt builds a flat OpenDocument text with one
 * paragraph per line, a page-break style for the paragraph after a form feed, and runs of spaces
 * kept. WriteDocx checks for the office suite, writes that XML into a scratch folder and has the
 * suite convert it to DOCX. It then copies the produced file to the job's new output, returning a
 * failed result at the first step that goes wrong.
 */
#include "tools/picture/office_export.h"

#include <filesystem>
#include <fstream>

#include "tools/frame/office_suite.h"

namespace tovu::tools::picture {

namespace {

namespace fs = std::filesystem;

// XML text: markup characters escaped, characters XML cannot carry dropped.
std::string Escape(const std::string& line) {
  std::string out;
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes below 0x20 other than tab are dropped because XML 1.0 cannot carry them. Bytes
    // from 0x80 up pass through unchanged, so UTF-8 text survives.
    if (u < 0x20 && c != '\t') continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t': out += "<text:tab/>"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

const char kWriterPackage[] = "libreoffice-writer-nogui";

std::string FlatOdt(const std::string& text) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
      " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"\n"
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"\n"
      " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"\n"
      " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
      "<office:automatic-styles><style:style style:name=\"Page\" style:family=\"paragraph\">"
      "<style:paragraph-properties fo:break-before=\"page\"/></style:style></office:automatic-styles>\n"
      "<office:body><office:text>\n";
  bool new_page = false;
  size_t start = 0;
  // The <= lets a text ending in '\n' yield one last empty line, so "a\n" gives the paragraphs "a"
  // and an empty one; the break below ends the loop after the last line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A line holding a form feed is not written at all; it only marks the next written paragraph
    // to start a page. For example "ab\n\f\ncd", the way the OCR joins pages, gives "ab", then
    // "cd" with the Page style.
    if (line.find('\f') != std::string::npos) {
      new_page = true;
    } else {
      // Runs of spaces would collapse in the document: keep them.
      std::string escaped, spaces;
      for (const char c : Escape(line)) {
        if (c == ' ') {
          spaces += c;
          continue;
        }
        if (!spaces.empty()) {
          // Worked example: four spaces before a word give one plain space plus text:s with
          // text:c="3". Spaces left at the end of a line are never flushed, so they are dropped.
          escaped += spaces.size() == 1 ? " " : " <text:s text:c=\"" + std::to_string(spaces.size() - 1) + "\"/>";
          spaces.clear();
        }
        escaped += c;
      }
      xml += new_page ? "<text:p text:style-name=\"Page\">" : "<text:p>";
      xml += escaped + "</text:p>\n";
      new_page = false;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return xml + "</office:text></office:body></office:document>\n";
}

ItemResult WriteDocx(const std::string& text, Job& job, const std::string& stem, int timeout_s) {
  // Checked first, so nothing is written when the suite is missing.
  if (!MissingOfficeSuite(kWriterPackage).empty())
    return ItemResult::Fail(ErrorKind::kMissingRuntime,
                            std::string("保存为 Word 需要办公套件，请安装软件包 ") + kWriterPackage);
  ScratchFolder scratch("tovu-ocr");
  // An empty path means the scratch folder could not be made.
  if (scratch.path().empty()) return ItemResult::Fail(ErrorKind::kFailed, "无法创建临时文件夹");
  const std::string source = scratch.path() + "/text.fodt";
  {
    std::ofstream out(source, std::ios::binary);
    out << FlatOdt(text);
    // The flush result is checked so a full disk shows here, not as a failed conversion. The block
    // closes the file before the suite reads it.
    if (!out.flush()) return ItemResult::Fail(ErrorKind::kFailed, "无法写临时文件（磁盘已满？）");
  }
  OfficeConversion conversion;
  conversion.source = source;
  conversion.link_name = "text.fodt";
  conversion.target = "docx:MS Word 2007 XML";
  conversion.out_ext = "docx";
  conversion.package = kWriterPackage;
  conversion.timeout_s = timeout_s;
  conversion.timeout_text = "生成 Word 文件";
  // The suite runs in its own scratch folder, apart from the source.
  ScratchFolder work("tovu-ocr");
  OfficeRun run = RunOfficeConversion(conversion, work, job);
  if (!run.failure.ok()) return run.failure;
  if (run.produced.empty()) return ItemResult::Fail(ErrorKind::kFailed, "办公套件没有生成 Word 文件");
  ItemResult failure;
  const std::string out = job.NewOutput(stem, ".docx", &failure);
  if (out.empty()) return failure;
  std::error_code ec;
  // The error_code overload reports failure through ec instead of an exception. Its value is
  // passed to WriteFailure together with the output folder.
  fs::copy_file(run.produced, out, fs::copy_options::overwrite_existing, ec);
  if (ec) return WriteFailure(ec.value(), job.out_folder());
  return ItemResult::Done();
}

}  // namespace tovu::tools::picture

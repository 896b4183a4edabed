// Replacing pages: the listed pages of a PDF give way to pages of another
// PDF, inserted where the first listed page was.
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tools/frame/page_ranges.h"
#include "tools/frame/safe_output.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/qpdf_support.h"

namespace tovu::tools::pdf {

namespace {

// Walks the input pages in order. On reaching the smallest listed page it inserts the chosen
// source pages, and it keeps every page that is not listed. For example, 5 pages with ranges "2-3"
// and source pages {1,2} give 1, S1, S2, 4, 5.
ItemResult Replace(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  const std::string& source_path = job.option("source");
  if (job.option("ranges").empty())
    return ItemResult::Fail(ErrorKind::kBadInput, "请填写要替换的页码（如 2-3）");
  if (source_path.empty()) return ItemResult::Fail(ErrorKind::kBadInput, "请选择提供新页面的PDF文件");
  return Guard(input, job, [&] {
    auto pdf = OpenPdf(input, job.password());
    std::unique_ptr<QPDF> source;
    // Errors of the other file name that file.
    ItemResult opened = Guard(source_path, job, [&] {
      source = OpenPdf(source_path, job.password());
      return ItemResult::Done();
    });
    if (!opened.ok()) return opened;
    const int count = PageCount(*pdf);
    std::vector<int> replaced, inserted;
    std::string error;
    if (!ParsePages(job.option("ranges"), count, &replaced, &error))
      return ItemResult::Fail(ErrorKind::kBadInput, error);
    // The source's page count bounds the second list; its errors get a prefix so the user can tell
    // which list was wrong.
    if (!ParsePages(job.option("source_ranges"), PageCount(*source), &inserted, &error))
      return ItemResult::Fail(ErrorKind::kBadInput, "新页面：" + error);
    // Indexed by page number 1..count; slot 0 is unused.
    std::vector<bool> drop(static_cast<size_t>(count) + 1, false);
    for (int p : replaced) drop[static_cast<size_t>(p)] = true;
    // The insertion point is the lowest listed page, whatever order the ranges were typed in.
    const int at = *std::min_element(replaced.begin(), replaced.end());

    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper target(out);
    auto own = QPDFPageDocumentHelper(*pdf).getAllPages();
    auto theirs = QPDFPageDocumentHelper(*source).getAllPages();
    for (int p = 1; p <= count; ++p) {
      CheckCancel(job);
      if (p == at)
        for (int q : inserted) target.addPage(theirs[static_cast<size_t>(q - 1)], false);
      if (!drop[static_cast<size_t>(p)]) target.addPage(own[static_cast<size_t>(p - 1)], false);
    }
    ItemResult failure;
    // An empty path from WritePdf means the write failed, and failure already holds the reason.
    if (WritePdf(out, job, OutputStem(input, "替换页面"), &failure).empty()) return failure;
    return ItemResult::Done();
  });
}

}  // namespace

ModuleSpec ReplaceModule() {
  ModuleSpec m;
  m.id = "pdfreplace";
  m.action = "替换页面";
  m.inputs = {InputKind::kPdf};
  m.options = {
      {"ranges", "要替换的页码（如 2-3）", OptionType::kRanges, "", 0, 0, {}},
      {"source", "新页面来自的PDF", OptionType::kFile, "", 0, 0, {}},
      {"source_ranges", "用它的哪些页（默认全部）", OptionType::kRanges, "", 0, 0, {}},
  };
  m.run = Replace;
  return m;
}

}  // namespace tovu::tools::pdf

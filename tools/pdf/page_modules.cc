// Modules that pick, join and turn pages.
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tools/frame/page_ranges.h"
#include "tools/frame/safe_output.h"
#include "tools/pdf/edit_modules.h"
#include "tools/pdf/qpdf_support.h"

namespace tovu::tools::pdf {

namespace {

// The ranges option used by split, extract, delete and rotate. It is empty by default, so split
// falls back to its every option unless the user fills it.
OptionSpec RangesOption(const std::string& def = std::string()) {
  return {"ranges", "页码范围（如 1-3,5,8-）", OptionType::kRanges, def, 0, 0, {}};
}

// A new document holding |pages| (1-based) of |source|, in that order.
std::unique_ptr<QPDF> PagesOf(QPDF& source, const std::vector<int>& pages, const Job& job) {
  // Each entry of pages must lie in 1..page count of source, because it indexes the page list
  // unchecked. Pages are added in the given order, and a page listed twice appears twice.
  auto part = std::make_unique<QPDF>();
  part->emptyPDF();
  QPDFPageDocumentHelper target(*part);
  std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(source).getAllPages();
  for (int p : pages) {
    CheckCancel(job);
    target.addPage(all[static_cast<size_t>(p - 1)], false);
  }
  return part;
}

ItemResult Merge(const std::vector<std::string>& inputs, Job& job) {
  // Reading fills the first half of the progress bar and writing the second. With four inputs,
  // progress reads 0.25 after the second file, and WritePdf then reports from 0.5 to 1.0. The
  // output is named after the first input.
  return Guard(inputs.front(), job, [&] {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper target(out);
    // Sources stay open until the output is written: their objects are
    // copied lazily.
    std::vector<std::unique_ptr<QPDF>> sources;
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Each input is read under its own Guard with its own path. The first input that fails ends
      // the merge with its result, before anything is written.
      ItemResult r = Guard(inputs[i], job, [&] {
        sources.push_back(OpenPdf(inputs[i], job.password()));
        for (auto& page : QPDFPageDocumentHelper(*sources.back()).getAllPages()) {
          CheckCancel(job);
          target.addPage(page, false);
        }
        return ItemResult::Done();
      });
      if (!r.ok()) return r;
      job.Progress(0.5 * static_cast<double>(i + 1) / static_cast<double>(inputs.size()));
    }
    ItemResult failure;
    if (WritePdf(out, job, OutputStem(inputs.front(), "合并"), &failure, nullptr, 0.5, 1.0).empty())
      return failure;
    return ItemResult::Done();
  });
}

// Splits into parts; each part is a list of pages.
ItemResult Split(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  return Guard(input, job, [&] {
    auto source = OpenPdf(input, job.password());
    const int count = PageCount(*source);
    std::vector<std::vector<int>> parts;
    // A non-empty ranges option wins over every. Each (a, b) pair from ParseRanges becomes one
    // part holding pages a through b.
    if (!job.option("ranges").empty()) {
      std::vector<std::pair<int, int>> ranges;
      std::string error;
      if (!ParseRanges(job.option("ranges"), count, &ranges, &error))
        return ItemResult::Fail(ErrorKind::kBadInput, error);
      for (auto [a, b] : ranges) {
        parts.emplace_back();
        for (int p = a; p <= b; ++p) parts.back().push_back(p);
      }
    } else {
      // Pages are cut into runs of every pages, and max keeps zero or negative values from
      // reaching the modulo. With every 3 and 7 pages, p = 1, 4 and 7 open parts, giving {1,2,3},
      // {4,5,6} and {7}.
      const int every = std::max(1, job.int_option("every"));
      for (int p = 1; p <= count; ++p) {
        if ((p - 1) % every == 0) parts.emplace_back();
        parts.back().push_back(p);
      }
    }
    // Parts are written one by one, each with its own slice of progress and a 1-based suffix. With
    // four parts, the second gets "_2" and reports from 0.25 to 0.5. A failed write stops the
    // loop, and parts already written stay on disk.
    for (size_t i = 0; i < parts.size(); ++i) {
      auto part = PagesOf(*source, parts[i], job);
      ItemResult failure;
      double from = static_cast<double>(i) / parts.size(), to = static_cast<double>(i + 1) / parts.size();
      if (WritePdf(*part, job, OutputStem(input, "拆分", "_" + std::to_string(i + 1)), &failure,
                   nullptr, from, to)
              .empty())
        return failure;
    }
    return ItemResult::Done();
  });
}

// One output with the pages |pick| chooses from the ranges option.
ItemResult PickPages(const std::vector<std::string>& inputs, Job& job, const std::string& action,
                     bool keep_listed) {
  const std::string& input = inputs.front();
  return Guard(input, job, [&] {
    auto source = OpenPdf(input, job.password());
    const int count = PageCount(*source);
    std::vector<int> listed;
    std::string error;
    if (job.option("ranges").empty())
      return ItemResult::Fail(ErrorKind::kBadInput, "请填写页码范围（如 1-3,5）");
    if (!ParsePages(job.option("ranges"), count, &listed, &error))
      return ItemResult::Fail(ErrorKind::kBadInput, error);
    std::vector<int> pages;
    // Extract keeps the parsed list as it stands, in its order.
    if (keep_listed) {
      pages = listed;
    } else {
      // Delete marks the listed pages in a table indexed 1..count and keeps the rest in ascending
      // order, so order and repeats in the list do not matter. With 5 pages and {2,4} listed,
      // pages 1, 3 and 5 remain.
      std::vector<bool> drop(static_cast<size_t>(count) + 1, false);
      for (int p : listed) drop[static_cast<size_t>(p)] = true;
      for (int p = 1; p <= count; ++p)
        if (!drop[static_cast<size_t>(p)]) pages.push_back(p);
      if (pages.empty())
        return ItemResult::Fail(ErrorKind::kBadInput, "不能删除全部页面，至少要留下一页");
    }
    auto out = PagesOf(*source, pages, job);
    ItemResult failure;
    if (WritePdf(*out, job, OutputStem(input, action), &failure).empty()) return failure;
    return ItemResult::Done();
  });
}

ItemResult Rotate(const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  return Guard(input, job, [&] {
    auto pdf = OpenPdf(input, job.password());
    std::vector<int> pages;
    std::string error;
    if (!ParsePages(job.option("ranges"), PageCount(*pdf), &pages, &error))
      return ItemResult::Fail(ErrorKind::kBadInput, error);
    // The table is indexed by page number, so slot 0 is unused.
    std::vector<bool> turned(static_cast<size_t>(PageCount(*pdf)) + 1, false);
    auto all = QPDFPageDocumentHelper(*pdf).getAllPages();
    for (int p : pages) {
      CheckCancel(job);
      if (turned[static_cast<size_t>(p)]) continue;  // a page listed twice turns once
      turned[static_cast<size_t>(p)] = true;
      // Passing true adds the angle to the page's current rotation instead of replacing it. The
      // whole document, with every page, is then written.
      all[static_cast<size_t>(p - 1)].rotatePage(job.int_option("angle"), true);
    }
    ItemResult failure;
    if (WritePdf(*pdf, job, OutputStem(input, "旋转"), &failure).empty()) return failure;
    return ItemResult::Done();
  });
}

// Holds the fields every page module shares: an id, the action word and a single PDF input kind.
ModuleSpec Base(const char* id, const char* action) {
  ModuleSpec m;
  m.id = id;
  m.action = action;
  m.inputs = {InputKind::kPdf};
  return m;
}

}  // namespace

ModuleSpec MergeModule() {
  ModuleSpec m = Base("pdfmerge", "合并");
  // Merge reads every entry of inputs into one output; the other runs here use only the first.
  m.joins_files = true;
  m.run = Merge;
  return m;
}

ModuleSpec SplitModule() {
  ModuleSpec m = Base("pdfsplit", "拆分");
  // By default every is 1, so each page becomes its own file; a filled ranges option is used
  // instead.
  m.options = {{"every", "每几页一个文件", OptionType::kInteger, "1", 1, 100000, {}},
               RangesOption()};
  m.run = Split;
  return m;
}

ModuleSpec ExtractModule() {
  ModuleSpec m = Base("pdfextract", "提取");
  m.options = {RangesOption()};
  m.run = [](const std::vector<std::string>& in, Job& job) { return PickPages(in, job, "提取", true); };
  return m;
}

ModuleSpec DeleteModule() {
  ModuleSpec m = Base("pdfdelete", "删除页面");
  m.options = {RangesOption()};
  m.run = [](const std::vector<std::string>& in, Job& job) {
    return PickPages(in, job, "删除页面", false);
  };
  return m;
}

ModuleSpec RotateModule() {
  ModuleSpec m = Base("pdfrotate", "旋转");
  // The angles are clockwise, and the stored values are the numbers handed to rotatePage.
  m.options = {{"angle", "旋转角度（顺时针）", OptionType::kChoice, "90", 0, 0, {"90", "180", "270"}, {"90°", "180°", "270°"}},
               RangesOption()};
  m.run = Rotate;
  return m;
}

}  // namespace tovu::tools::pdf

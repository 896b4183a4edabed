// Office formats through the office suite in headless mode.
#include <glib.h>

#include <filesystem>

#include "tools/frame/child_process.h"
#include "tools/frame/job.h"
#include "tools/frame/safe_output.h"
#include "tools/pdf/convert_modules.h"

namespace tovu::tools::pdf {

namespace {

namespace fs = std::filesystem;

struct Conversion {
  const char* id;
  const char* action;
  InputKind input;
  const char* infilter;  // "" for the default import
  const char* target;    // --convert-to argument
  const char* ext;       // output extension
  const char* package;   // Debian package with the needed part of the suite
};

// A scratch folder removed with its object.
class Scratch {
 public:
  Scratch() {
    gchar* dir = g_dir_make_tmp("tovu-office-XXXXXX", nullptr);
    if (dir) path_ = dir;
    g_free(dir);
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

ItemResult Convert(const Conversion& c, const std::vector<std::string>& inputs, Job& job) {
  const std::string& input = inputs.front();
  const std::string soffice = FindOnPath("soffice");
  if (soffice.empty())
    return ItemResult::Fail(ErrorKind::kMissingRuntime, std::string("缺少运行组件，请安装软件包 ") + c.package);
  Scratch scratch;
  if (scratch.path().empty()) return ItemResult::Fail(ErrorKind::kFailed, "无法创建临时文件夹");
  // The suite names its output after the input: a plain link name keeps
  // odd characters of the user's file name out of its command line.
  std::string ext = fs::path(input).extension().string();
  const std::string link = scratch.path() + "/input" + ext;
  std::error_code ec;
  fs::create_symlink(fs::absolute(input, ec), link, ec);
  if (ec) return ItemResult::Fail(ErrorKind::kFailed, "无法准备转换：" + ec.message());
  gchar* profile = g_filename_to_uri((scratch.path() + "/profile").c_str(), nullptr, nullptr);
  std::vector<std::string> args = {std::string("-env:UserInstallation=") + (profile ? profile : ""),
                                   "--headless", "--norestore", "--nolockcheck", "--nodefault"};
  g_free(profile);
  if (*c.infilter) args.push_back(std::string("--infilter=") + c.infilter);
  const std::string out_dir = scratch.path() + "/out";
  for (const char* a : {"--convert-to", c.target, "--outdir", out_dir.c_str(), link.c_str()}) args.push_back(a);
  job.Progress(0.1);
  const int timeout_s = job.int_option("timeout");
  ChildResult run = RunChild(soffice, args, timeout_s * 1000, job.cancel_flag(),
                             scratch.path() + "/office.log");
  switch (run.end) {
    case ChildEnd::kNotStarted:
      return ItemResult::Fail(ErrorKind::kMissingRuntime,
                              std::string("无法启动 soffice，请安装软件包 ") + c.package);
    case ChildEnd::kCancelled:
      return ItemResult::Fail(ErrorKind::kCancelled, "已取消");
    case ChildEnd::kTimedOut:
      return ItemResult::Fail(ErrorKind::kFailed,
                              "转换超时（" + std::to_string(timeout_s) + " 秒），已停止");
    case ChildEnd::kExited:
      break;
  }
  const std::string produced = out_dir + "/input." + c.ext;
  if (run.exit_code != 0 || !fs::is_regular_file(produced, ec) || fs::file_size(produced, ec) == 0)
    return ItemResult::Fail(ErrorKind::kDamaged,
                            fs::path(input).filename().string() + " 无法转换（文件损坏或格式不受支持）");
  ItemResult failure;
  std::string out = job.NewOutput(OutputStem(input, c.action), std::string(".") + c.ext, &failure);
  if (out.empty()) return failure;
  fs::copy_file(produced, out, fs::copy_options::overwrite_existing, ec);
  if (ec) return WriteFailure(ec.value(), job.out_folder());
  return ItemResult::Done();
}

ModuleSpec OfficeModule(const Conversion& c) {
  ModuleSpec m;
  m.id = c.id;
  m.action = c.action;
  m.inputs = {c.input};
  m.options = {{"timeout", "超时（秒）", OptionType::kInteger, "300", 1, 3600, {}}};
  m.run = [c](const std::vector<std::string>& inputs, Job& job) { return Convert(c, inputs, job); };
  const std::string package = c.package;
  m.missing_runtime = [package] { return FindOnPath("soffice").empty() ? package : std::string(); };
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
  return OfficeModule({"pdf2word", "转Word", InputKind::kPdf, "writer_pdf_import", "docx:MS Word 2007 XML",
                       "docx", "libreoffice-writer-nogui"});
}

ModuleSpec PdfToPptModule() {
  return OfficeModule({"pdf2ppt", "转PPT", InputKind::kPdf, "impress_pdf_import",
                       "pptx:Impress MS PowerPoint 2007 XML", "pptx", "libreoffice-impress-nogui"});
}

ModuleSpec PdfToExcelModule() {
  ModuleSpec m;
  m.id = "pdf2excel";
  m.action = "转Excel";
  m.inputs = {InputKind::kPdf};
  m.notice = "暂不支持：PDF转Excel还没有可用的表格识别，请先用“PDF转Word”导出后再复制表格。";
  m.run = [](const std::vector<std::string>&, Job&) {
    return ItemResult::Fail(ErrorKind::kFailed, "暂不支持PDF转Excel");
  };
  return m;
}

}  // namespace tovu::tools::pdf

/*
 * Runs soffice headless to convert one file inside a scratch folder. It first checks that soffice
 * is on the path and links the input under a plain name. It then runs the child with a private
 * profile kept in the scratch folder, a timeout and the job's cancel flag, and turns the way the
 * child ended into either a failure or the path of the produced file. ScratchFolder makes the
 * folder with g_dir_make_tmp and removes the whole tree when it is destroyed.
 */
#include "tools/frame/office_suite.h"

#include <glib.h>

#include <filesystem>
#include <vector>

#include "tools/frame/child_process.h"

namespace tovu::tools {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix) {
  // g_dir_make_tmp replaces the XXXXXX with random characters. It returns null on failure, which
  // leaves path_ empty.
  gchar* dir = g_dir_make_tmp((prefix + "-XXXXXX").c_str(), nullptr);
  if (dir) path_ = dir;
  g_free(dir);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // remove_all never follows links: the linked input stays.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string MissingOfficeSuite(const std::string& package) {
  return FindOnPath("soffice").empty() ? package : std::string();
}

OfficeRun RunOfficeConversion(const OfficeConversion& c, const ScratchFolder& scratch, Job& job) {
  OfficeRun result;
  const std::string soffice = FindOnPath("soffice");
  if (soffice.empty()) {
    result.failure = ItemResult::Fail(ErrorKind::kMissingRuntime, "缺少运行组件，请安装软件包 " + c.package);
    return result;
  }
  if (scratch.path().empty()) {
    result.failure = ItemResult::Fail(ErrorKind::kFailed, "无法创建临时文件夹");
    return result;
  }
  const std::string link = scratch.path() + "/" + c.link_name;
  std::error_code ec;
  // The source is made absolute so the link resolves from inside the scratch folder.
  fs::create_symlink(fs::absolute(c.source, ec), link, ec);
  if (ec) {
    result.failure = ItemResult::Fail(ErrorKind::kFailed, "无法准备转换：" + ec.message());
    return result;
  }
  // The profile folder is passed as a file URI. If the conversion fails, the setting is passed
  // with an empty value.
  gchar* profile = g_filename_to_uri((scratch.path() + "/profile").c_str(), nullptr, nullptr);
  std::vector<std::string> args = {std::string("-env:UserInstallation=") + (profile ? profile : ""),
                                   "--headless", "--norestore", "--nolockcheck", "--nodefault"};
  g_free(profile);
  if (!c.infilter.empty()) args.push_back("--infilter=" + c.infilter);
  const std::string out_dir = scratch.path() + "/out";
  for (const std::string& a : {std::string("--convert-to"), c.target, std::string("--outdir"), out_dir, link})
    args.push_back(a);
  // The timeout is converted from seconds to milliseconds, so 120 becomes 120000. The log goes
  // into the scratch folder and is removed with it.
  ChildResult run = RunChild(soffice, args, c.timeout_s * 1000, job.cancel_flag(), scratch.path() + "/office.log");
  switch (run.end) {
    case ChildEnd::kNotStarted:
      result.failure = ItemResult::Fail(ErrorKind::kMissingRuntime, "无法启动 soffice，请安装软件包 " + c.package);
      return result;
    case ChildEnd::kCancelled:
      result.failure = ItemResult::Fail(ErrorKind::kCancelled, "已取消");
      return result;
    case ChildEnd::kTimedOut:
      result.failure = ItemResult::Fail(
          ErrorKind::kFailed, c.timeout_text + "超时（" + std::to_string(c.timeout_s) + " 秒），已停止");
      return result;
    case ChildEnd::kExited:
      break;
  }
  // The suite names its output after the linked name's stem, so "input.docx" with out_ext "pdf"
  // becomes out/input.pdf.
  const std::string produced = out_dir + "/" + fs::path(c.link_name).stem().string() + "." + c.out_ext;
  // A nonzero exit, or a missing or empty file, leaves |produced| empty while |failure| stays OK.
  if (run.exit_code == 0 && fs::is_regular_file(produced, ec) && fs::file_size(produced, ec) > 0)
    result.produced = produced;
  return result;
}

}  // namespace tovu::tools

/*
 * Builds item results and the Job through which a module works: options with an empty default,
 * clamped progress, and outputs created as pending temporaries. The engine later commits these in
 * order or drops them. A failed commit removes the outputs already placed, so an item leaves
 * either all of its committed outputs or none.
 */
#include "tools/frame/job.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tools/frame/safe_output.h"

namespace tovu::tools {

ItemResult ItemResult::Fail(ErrorKind kind, std::string message) {
  ItemResult r;
  r.error = kind;
  r.message = std::move(message);
  return r;
}

ItemResult ItemResult::Done(std::string note) {
  ItemResult r;
  r.message = std::move(note);
  return r;
}

// ENOSPC, EFBIG and EDQUOT count as a full disk; any other errno names the folder together with
// the system's text for that error.
ItemResult WriteFailure(int error, const std::string& where) {
  if (error == ENOSPC || error == EFBIG || error == EDQUOT)
    return ItemResult::Fail(ErrorKind::kDiskFull, "磁盘空间不足，无法写入 " + where);
  return ItemResult::Fail(ErrorKind::kOutputFolder,
                          "无法写入输出文件夹 " + where + "：" + std::strerror(error));
}

Job::Job(Options options, std::string out_folder, const std::atomic<bool>* cancel,
         ProgressCallback progress, std::string password)
    : options_(std::move(options)),
      out_folder_(std::move(out_folder)),
      cancel_(cancel),
      progress_(std::move(progress)),
      password_(std::move(password)) {}

Job::~Job() = default;

const std::string& Job::option(const std::string& name) const {
  // An unknown name yields this shared empty string, so a returned reference never dangles.
  static const std::string kEmpty;
  auto it = options_.find(name);
  return it == options_.end() ? kEmpty : it->second;
}

// atoi gives 0 for an empty or non-numeric value.
int Job::int_option(const std::string& name) const { return std::atoi(option(name).c_str()); }

void Job::Progress(double fraction) const {
  // Clamps to [0, 1]: 1.2 reports 1 and -0.1 reports 0.
  if (progress_) progress_(fraction < 0 ? 0 : fraction > 1 ? 1 : fraction);
}

std::string Job::NewOutput(const std::string& stem, const std::string& ext, ItemResult* failure) {
  int error = 0;
  auto out = PendingOutput::Create(out_folder_, stem, ext, &error);
  if (!out) {
    *failure = WriteFailure(error, out_folder_);
    return {};
  }
  std::string path = out->temp_path();
  // The Job keeps ownership of the pending output; the module only gets the temporary path to
  // write to.
  outputs_.push_back(std::move(out));
  return path;
}

void Job::DropOutputs() { outputs_.clear(); }

bool Job::CommitOutputs(std::vector<std::string>* finals, ItemResult* failure) {
  finals->clear();
  for (auto& out : outputs_) {
    int error = 0;
    std::string path = out->Commit(&error);
    if (path.empty()) {
      // Undoes this commit's earlier placements so that no partial set of outputs remains.
      for (const std::string& placed : *finals) unlink(placed.c_str());
      finals->clear();
      *failure = WriteFailure(error, out_folder_);
      outputs_.clear();
      return false;
    }
    finals->push_back(path);
  }
  outputs_.clear();
  // Reached only on success; outputs the module placed itself are listed after the committed ones.
  finals->insert(finals->end(), placed_.begin(), placed_.end());
  return true;
}

}  // namespace tovu::tools

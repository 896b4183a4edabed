/*
 * Starts tools for the main window and builds the statistics event ids reported for them.
 * ToolLauncher keeps the installation folder, the origin code and a HubActions, through which all
 * program starts, captures, page calls, posted messages and reports go. A capture module starts a
 * capture mode instead of a program. CaptureDone later opens the picture in that module's tool,
 * or, when the tool is missing, keeps the picture, offers the install and remembers both in kept_.
 * StartAfterInstallation consumes kept_ or starts the last waiting module, then reports 508 or 509
 * for every waiting one.
 */
#include "hub/core/tool_start.h"

#include <filesystem>

#include "common/file_list.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/core/launcher.h"
#include "platform/paths.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";

struct CaptureRow {
  std::u16string_view id;
  int mode;
};
// Consecutive modes 178..183, read in both directions by the two lookups below.
constexpr CaptureRow kCaptureModes[] = {
    {u"scr_free", 178}, {u"scr_rect", 179}, {u"scr_ellipse", 180},
    {u"scr_window", 181}, {u"scr_full", 182}, {u"scr_long", 183},
};

}  // namespace

std::optional<int> CaptureModeOfModule(std::u16string_view module_id) {
  for (const CaptureRow& row : kCaptureModes)
    if (row.id == module_id) return row.mode;
  return std::nullopt;
}

std::u16string CaptureModuleOfMode(int mode) {
  for (const CaptureRow& row : kCaptureModes)
    if (row.mode == mode) return std::u16string(row.id);
  return {};
}

std::u16string ToolEventId(std::u16string_view origin_code, const Module& module) {
  // Three-wide fields follow the origin code: origin "101", package 10 and number 3 give "101 10
  // 3".
  return std::u16string(origin_code) + EventId({module.package_code, module.stats_number});
}

std::u16string ToolEventId(std::u16string_view origin_code, std::u16string_view module_id) {
  // An unknown id uses a default Module instead of failing.
  return ToolEventId(origin_code, ResolveModule(module_id).value_or(Module{}));
}

std::u16string ToolEventId(std::u16string_view origin_code, std::u16string_view module_id,
                           int action) {
  // The action is a third three-wide field, for example "508" after a successful installation.
  return ToolEventId(origin_code, module_id) + EventId({action});
}

std::u16string WindowEventId(std::u16string_view origin_code, int action) {
  return std::u16string(origin_code) + EventId({200, action});
}

bool ToolLauncher::StartProgram(const std::string& program, const std::u16string& event_id,
                                const std::u16string& picture) {
  HUB_LOG(kTag) << "Begin open exe";
  // Only whether the program started is returned; the log lines bracket the attempt.
  const bool started = actions_->OpenProgram(program, ToolParameters(event_id, picture));
  if (!started) HUB_LOG(kTag) << "tool did not start: " << program;
  HUB_LOG(kTag) << "end open exe";
  return started;
}

bool OpenModule(const std::string& install_folder, const Module& module,
                const std::function<void(const std::string& program)>& start,
                const std::function<void()>& ask_install) {
  const std::string program = InstalledProgramOfModule(install_folder, module);
  // An empty path means not installed; exactly one of the two callbacks runs.
  if (program.empty()) {
    ask_install();
    return false;
  }
  start(program);
  return true;
}

void ToolLauncher::StartInstalled(std::u16string_view module_id, const std::string& program) {
  StartInstalled(ModuleOrBareKey(module_id), program);
}

void ToolLauncher::StartInstalled(const Module& module, const std::string& program) {
  HUB_LOG(kTag) << "open " << program << " for " << Utf16ToUtf8(module.key);
  // A capture module ignores |program| and reports no event here.
  if (std::optional<int> mode = CaptureModeOfModule(module.key)) {
    actions_->StartCapture(*mode);
    return;
  }
  const std::u16string event_id = ToolEventId(origin_, module);
  // Only a tool that started counts as started.
  if (StartProgram(program, event_id, {})) actions_->ReportEvent(event_id);
}

void ToolLauncher::CaptureDone(int mode, int ok, const std::u16string& picture) {
  // Any ok other than 1, or a mode outside 178..183, ends here without a message.
  if (ok != 1) return;
  const std::u16string module = CaptureModuleOfMode(mode);
  if (module.empty()) return;
  // The lambda copies its strings but captures this, so the launcher has to outlive the 500 ms
  // delay.
  actions_->PostDelayed(
      [this, module, mode, path = Utf16ToUtf8(picture)] {
        if (!OpenPicture(module, mode, path)) OfferPictureTool(module, path);
      },
      kCaptureDoneDelayMs);
}

bool ToolLauncher::OpenPicture(const std::u16string& module, int mode,
                               const std::string& picture) {
  // The program is looked up at call time, so a tool installed after the capture is found.
  const std::string program = InstalledProgramOfModule(folder_, module);
  if (program.empty()) return false;
  // The capture mode takes the statistics number's place, for example 179 for scr_rect.
  const std::u16string event_id =
      origin_ + EventId({ResolveModule(module).value_or(Module{}).package_code, mode});
  // The picture travels as a one-entry file list.
  return StartProgram(program, event_id, Utf8ToUtf16(EscapeListPath(picture)));
}

void ToolLauncher::OfferPictureTool(const std::u16string& module, const std::string& picture) {
  // A failed copy still asks the user, and then the original capture path is remembered.
  const std::string kept = KeepPicture(picture, platform::PicturesFolder());
  if (kept.empty()) HUB_LOG(kTag) << "capture not kept: " << picture;
  const std::string where = kept.empty() ? "截图未能保存到图片文件夹。\n\n"
                                         : "截图已保存到：\n" + kept + "\n\n";
  if (!actions_->AskUser(where + "安装图片工具后可以直接编辑截图，现在安装吗？")) return;
  // Set only after the user agrees. One kept picture is held at a time, so a later one replaces
  // it.
  kept_ = KeptPicture{module, kept.empty() ? picture : kept};
  actions_->PostToMainWnd(WM_DOWNLOADMOUDLE, static_cast<platform::WPARAM>(CodeOfKey(module)),
                          kDownloadInstall);
}

std::string KeepPicture(const std::string& picture, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  const fs::path source(picture);
  const std::string stem = source.stem().string(), extension = source.extension().string();
  // Tries up to 999 names: "shot.png", then "shot (2).png", "shot (3).png" and so on.
  for (int n = 1; n < 1000; ++n) {
    const std::string name =
        n == 1 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension;
    const std::string target = platform::JoinPath(folder, name);
    // Without overwrite the copy creates the file exclusively.
    if (fs::copy_file(source, target, fs::copy_options::none, error)) return target;
    // Only an existing target moves on to the next number; any other error gives up at once.
    if (error != std::errc::file_exists) return {};
  }
  return {};
}

void ToolLauncher::StartAfterInstallation(const std::vector<std::u16string>& waiting,
                                          bool succeeded) {
  // Every waiting module gets the progress notice, whatever the outcome.
  for (const std::u16string& id : waiting) actions_->CallPage("chmdprogess", {id + u"|101.0"});
  if (!waiting.empty()) {
    const std::u16string& last = waiting.back();
    bool started = false;
    std::optional<int> mode = CaptureModeOfModule(last);
    // A matching kept picture is cleared in any case and opened only after a successful
    // installation.
    if (mode && kept_ && kept_->module == last) {
      const std::string picture = kept_->path;
      kept_.reset();
      if (succeeded) started = OpenPicture(last, *mode, picture);
    } else if (mode) {
      started = actions_->StartCapture(*mode);
    } else if (succeeded) {
      const std::string program = InstalledProgramOfModule(folder_, last);
      if (!program.empty()) started = StartProgram(program, ToolEventId(origin_, last), {});
    }
    // A tool that started after its download is used as much as one
    // started from its tile: recorded, and the page's list shown again.
    if (started) {
      actions_->PostToMainWnd(WM_DOWNLOADMOUDLE, static_cast<platform::WPARAM>(CodeOfKey(last)),
                              kDownloadRecordRecent);
      actions_->PostToMainWnd(WM_RECENTLYTOPAGE, 0, 0);
    }
  }
  // Reported for each waiting module, not only the started one: 508 on success and 509 on failure.
  for (const std::u16string& id : waiting)
    actions_->ReportEvent(ToolEventId(origin_, id, succeeded ? 508 : 509));
  HUB_LOG(kTag) << "download ok, open";
}

}  // namespace tovu::hub

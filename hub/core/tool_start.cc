#include "hub/core/tool_start.h"

#include <cstdio>

#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/core/launcher.h"

namespace tovu::hub {
namespace {

constexpr char kTag[] = "MainWnd";

struct CaptureRow {
  std::u16string_view id;
  int mode;
};
constexpr CaptureRow kCaptureModes[] = {
    {u"scr_free", 178}, {u"scr_rect", 179}, {u"scr_ellipse", 180},
    {u"scr_window", 181}, {u"scr_full", 182}, {u"scr_long", 183},
};

std::u16string Pad3(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%3d", n);
  return Utf8ToUtf16(buffer);
}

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

std::u16string ToolEventId(std::u16string_view origin_code, std::u16string_view module_id) {
  return std::u16string(origin_code) + Pad3(PackageCode(PackageOfModule(module_id))) +
         Pad3(StatsNumberOfModule(module_id));
}

std::u16string ToolEventId(std::u16string_view origin_code, std::u16string_view module_id,
                           int action) {
  return ToolEventId(origin_code, module_id) + Pad3(action);
}

std::u16string WindowEventId(std::u16string_view origin_code, int action) {
  return std::u16string(origin_code) + Pad3(200) + Pad3(action);
}

bool ToolLauncher::StartProgram(const std::string& program, const std::u16string& event_id,
                                const std::u16string& picture) {
  HUB_LOG(kTag) << "Begin open exe";
  const bool started = actions_->OpenProgram(program, ToolParameters(event_id, picture));
  if (!started) HUB_LOG(kTag) << "tool did not start: " << program;
  HUB_LOG(kTag) << "end open exe";
  return started;
}

void ToolLauncher::StartInstalled(std::u16string_view module_id, const std::string& program) {
  HUB_LOG(kTag) << "open " << program << " for " << Utf16ToUtf8(module_id);
  if (std::optional<int> mode = CaptureModeOfModule(module_id)) {
    actions_->StartCapture(*mode);
    return;
  }
  const std::u16string event_id = ToolEventId(origin_, module_id);
  // Only a tool that started counts as started.
  if (StartProgram(program, event_id, {})) actions_->ReportEvent(event_id);
}

void ToolLauncher::CaptureDone(int mode, int ok, const std::u16string& picture) {
  if (ok != 1) return;
  const std::u16string module = CaptureModuleOfMode(mode);
  if (module.empty()) return;
  const std::string program = InstalledProgramOfModule(folder_, module);
  if (program.empty()) return;
  const std::u16string event_id = std::u16string(origin_) +
                                  Pad3(PackageCode(PackageOfModule(module))) + Pad3(mode);
  actions_->PostDelayed(
      [this, program, event_id, picture] { StartProgram(program, event_id, picture); },
      kCaptureDoneDelayMs);
}

void ToolLauncher::StartAfterInstallation(const std::vector<std::u16string>& waiting,
                                          bool succeeded) {
  for (const std::u16string& id : waiting) actions_->CallPage("chmdprogess", {id + u"|101.0"});
  if (!waiting.empty()) {
    const std::u16string& last = waiting.back();
    bool started = false;
    if (std::optional<int> mode = CaptureModeOfModule(last)) {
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
  for (const std::u16string& id : waiting)
    actions_->ReportEvent(ToolEventId(origin_, id, succeeded ? 508 : 509));
  HUB_LOG(kTag) << "download ok, open";
}

}  // namespace tovu::hub

#include "guard/guard_core.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/ini_profile.h"
#include "common/launch_code.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tovu::guard {
namespace fs = std::filesystem;

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> BuildWatchList(const std::string& folder) {
  std::vector<std::string> list;
  std::string ini = platform::JoinPath(folder, "installplugin.ini");
  for (const auto& section : GetProfileSectionNames(ini)) {
    for (const auto& [key, value] : GetProfileSection(section, ini)) {
      std::u16string v = value;
      if (auto slash = v.find(u'\\'); slash != std::u16string::npos) v = v.substr(slash + 1);
      if (v.size() > 2) list.push_back(Utf16ToUtf8(v));
    }
  }
  list.push_back("Velmora.exe");
  return list;
}

RoundResult GuardRound(const GuardConfig& config) {
  bool watched = false, service = false;
  for (const auto& p : platform::SnapshotProcessesIn(config.folder)) {
    if (EqualsIgnoringCase(p.exe_name, kServiceProgram)) service = true;
    for (const auto& name : config.watch_list) watched |= EqualsIgnoringCase(p.exe_name, name);
  }
  if (!watched) {
    platform::TerminateProcessesIn(config.folder, kServiceProgram);
    return RoundResult::kStopped;
  }
  if (service) return RoundResult::kContinue;
  std::string code = MakeLaunchCode(config.launch_key, LaunchCodeNow());
  std::string program = platform::JoinPath(config.folder, kServiceProgram);
  std::error_code ec;
  if (!fs::exists(program, ec)) return RoundResult::kServiceMissing;
  platform::ShellOpen(program, code, "open");  // a failure is retried next round
  return RoundResult::kContinue;
}

int RunGuard(const GuardConfig& config) {
  while (GuardRound(config) == RoundResult::kContinue)
    std::this_thread::sleep_for(std::chrono::milliseconds(kRoundMs));
  return 0;
}

}  // namespace tovu::guard

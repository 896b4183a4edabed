#include "hub/core/exit_settings.h"

#include <string_view>

#include "common/ini_profile.h"
#include "common/text.h"
#include "platform/paths.h"

namespace tovu::hub {
namespace {

std::string ExitFile(const std::string& folder) {
  return platform::JoinPath(folder, kExitSettingsFile);
}

// Narrow values are ASCII digits here, so widening them is lossless.
bool WriteNarrow(std::u16string_view section, std::u16string_view key, std::string_view value,
                 const std::string& path) {
  return WriteProfileString(section, key, std::u16string(value.begin(), value.end()), path);
}

}  // namespace

int ReadReleaseAfterSeconds(const std::string& install_folder) {
  return GetProfileInt(u"exit", u"release_after", kDefaultReleaseAfterSeconds,
                       ExitFile(install_folder));
}

CloseSettings ReadCloseSettings(const std::string& install_folder) {
  const std::string path = ExitFile(install_folder);
  CloseSettings settings;
  settings.quits = GetProfileInt(u"MainPanel", u"ExitMainWndOrMini", 0, path) != 0;
  settings.remind = GetProfileInt(u"MainPanel", u"RemindExitMiniWnd", 1, path) != 0;
  return settings;
}

bool SaveCloseSettings(const std::string& install_folder, const CloseSettings& settings) {
  const std::string path = ExitFile(install_folder);
  const bool remind_ok = WriteNarrow(u"MainPanel", u"RemindExitMiniWnd",
                                     settings.remind ? "1" : "0", path);
  const bool action_ok = WriteNarrow(u"MainPanel", u"ExitMainWndOrMini",
                                     settings.quits ? "1" : "0", path);
  return remind_ok && action_ok;
}

bool SaveStartSize(const std::string& install_folder, int width, int height, bool maximised) {
  const std::string path = ExitFile(install_folder);
  const bool w = WriteProfileString(u"StartSize", u"width", Utf8ToUtf16(std::to_string(width)), path);
  const bool h = WriteProfileString(u"StartSize", u"height", Utf8ToUtf16(std::to_string(height)), path);
  const bool m = WriteProfileString(u"StartSize", u"max", maximised ? u"1" : u"0", path);
  return w && h && m;
}

}  // namespace tovu::hub

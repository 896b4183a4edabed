#include "hub/core/launcher.h"

#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/library_bindings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace tovu::hub {

std::string InstallPathFromRegistry() {
  return platform::RegQueryString(platform::RegHive::kCurrentUser, "Software\\TOVUINFO",
                                  "InstallPath")
      .value_or(std::string());
}

std::string HubProgramPath() {
  std::string install_path = InstallPathFromRegistry();
  std::string name = Utf16ToUtf8(kHubProgram);
  return install_path.empty() ? name : platform::JoinPath(install_path, name);
}

bool StartHub(const std::string& parameters) {
  return platform::ShellOpen(HubProgramPath(), parameters);
}

std::string ToolParameters(const std::u16string& event_id, const std::u16string& file_list) {
  std::string parameters = " " + platform::QuoteArgument("-f=" + Utf16ToUtf8(event_id));
  if (file_list.empty()) return parameters;
  std::string list = Utf16ToUtf8(file_list);
  // The documented form -l="<list>" as long as the list cannot end the
  // quotes early; otherwise the same argument quoted by the argv rules.
  if (list.find('"') == std::string::npos && list.back() != '\\')
    parameters += " -l=\"" + list + "\"";
  else
    parameters += " " + platform::QuoteArgument("-l=" + list);
  return parameters;
}

std::string HubOpenParameters(const std::u16string& module_id, int origin) {
  return platform::QuoteArgument("-d=" + Utf16ToUtf8(module_id)) + "  -f=" +
         std::to_string(origin);
}

bool StartToolProgram(const std::string& program, const std::u16string& event_id,
                      const std::u16string& file_list) {
  // Only a program is a tool: a folder or document in its place would go to
  // the desktop's file manager or viewer and pass for a started tool.
  if (platform::FindProgram(program).empty()) return false;
  return platform::ShellOpen(program, ToolParameters(event_id, file_list));
}

bool ReportToolStart(const std::string& install_folder, const std::u16string& event_id) {
  const stats::TjFuncPtr tj_func = BindTallyx(install_folder);
  if (!tj_func) return false;
  tj_func(u"ads", u"tovu", event_id.c_str(), 1);
  return true;
}

bool RefreshMenuBridges(const std::string& install_folder) {
  const std::string program = platform::JoinPath(install_folder, "menuvine.exe");
  if (platform::FindProgram(program).empty()) return false;
  return platform::StartProgram(program, "refresh").has_value();
}

}  // namespace tovu::hub

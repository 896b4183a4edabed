#include <unistd.h>

#include "platform/paths.h"
#include "tools/system/system_modules.h"

namespace tovu::tools::system {

namespace {

// The installation folder (the one holding deploy.ini): the program's own
// folder or one of the two above it.
std::string InstallationFolder() {
  std::string folder = platform::InstallFolder();
  for (int up = 0; up < 3 && !folder.empty(); ++up) {
    if (access((folder + "/deploy.ini").c_str(), R_OK) == 0) return folder;
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    folder.resize(slash);
  }
  return {};
}

}  // namespace

ToolProgram KeelworkProgramFor(const std::string& install_folder) {
  return {"Keelwork.exe",
          "systemtool",
          "系统工具",
          {CleanupModule(install_folder), LargeFileMoveModule(), DriveModule(), GameModuleInstallModule()}};
}

ToolProgram KeelworkProgram() { return KeelworkProgramFor(InstallationFolder()); }

}  // namespace tovu::tools::system

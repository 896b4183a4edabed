#include <unistd.h>

#include "platform/paths.h"
#include "tools/files/file_modules.h"

namespace tovu::tools::files {

namespace {

// The installation folder holding deploy.ini: the program's own folder or
// one of the two above it (packages unpack below the installation).
std::string DeployFolder() {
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

ToolProgram SortaroProgramFor(const std::string& deploy_folder) {
  return {"Sortaro.exe",
          "filemanage",
          "文件管理",
          {PptCompressModule(), WordCompressModule(), TranslateModule(deploy_folder), EncryptionModule(),
           DecryptionModule()}};
}

ToolProgram SortaroProgram() { return SortaroProgramFor(DeployFolder()); }

}  // namespace tovu::tools::files

#include "tools/files/file_modules.h"

namespace tovu::tools::files {

ToolProgram SortaroProgram() {
  return {"Sortaro.exe", "filemanage", "文件管理", {EncryptionModule(), DecryptionModule()}};
}

}  // namespace tovu::tools::files

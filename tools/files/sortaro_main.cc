// Sortaro.exe: the file tool (window, or headless with --module); its
// modules are in Sortaro.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Sortaro.exe", "filemanage", "文件管理", "Sortaro.modules.so"}, argc, argv);
}

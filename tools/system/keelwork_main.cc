// Keelwork.exe: the system tool (window, or headless with --module); its
// modules are in Keelwork.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Keelwork.exe", "systemtool", "系统工具", "Keelwork.modules.so"}, argc, argv);
}

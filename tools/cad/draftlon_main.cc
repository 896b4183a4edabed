// Draftlon.exe: the CAD tool (window, or headless with --module); its
// modules are in Draftlon.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Draftlon.exe", "cadconvert", "CAD转换", "Draftlon.modules.so"}, argc, argv);
}

// Duplexa.exe: the chat helper tool (window, or headless with --module);
// its module is in Duplexa.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Duplexa.exe", "wxtool", "多开工具", "Duplexa.modules.so"}, argc, argv);
}

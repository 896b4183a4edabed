// Capturn.exe: the screen recorder (window, or headless with --module); its
// modules are in Capturn.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Capturn.exe", "recordvideo", "录屏", "Capturn.modules.so"}, argc, argv);
}

// Pixmorph.exe: picture format conversion (window, or headless with
// --module); its modules are in Pixmorph.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Pixmorph.exe", "picconvert", "图片转换", "Pixmorph.modules.so"}, argc, argv);
}

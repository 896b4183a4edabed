// Reelform.exe: the video conversion tool (window, or headless
// with --module); its modules are in Reelform.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Reelform.exe", "reelform", "视频转换", "Reelform.modules.so"}, argc, argv);
}

// Tintora.exe: the video adjusting tool (window, or headless
// with --module); its modules are in Tintora.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Tintora.exe", "videoadjust", "视频调整", "Tintora.modules.so"}, argc, argv);
}

// Clipwright.exe: the video cutting tool (window, or headless
// with --module); its modules are in Clipwright.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Clipwright.exe", "clipwright", "视频剪辑", "Clipwright.modules.so"}, argc, argv);
}

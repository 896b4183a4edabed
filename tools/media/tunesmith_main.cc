// Tunesmith.exe: the audio conversion tool (window, or headless
// with --module); its modules are in Tunesmith.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Tunesmith.exe", "audioconvert", "音频转换", "Tunesmith.modules.so"}, argc, argv);
}

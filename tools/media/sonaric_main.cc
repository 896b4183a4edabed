// Sonaric.exe: the audio editing tool (window, or headless
// with --module); its modules are in Sonaric.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Sonaric.exe", "audioedit", "音频编辑", "Sonaric.modules.so"}, argc, argv);
}

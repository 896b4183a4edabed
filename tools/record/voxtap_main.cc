// Voxtap.exe: the sound recorder (window, or headless with --module); its
// modules are in Voxtap.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Voxtap.exe", "recordaudio", "录音", "Voxtap.modules.so"}, argc, argv);
}

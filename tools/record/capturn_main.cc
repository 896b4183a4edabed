// Capturn.exe: the screen recorder (window, or headless with --module); its
// modules are in Capturn.modules.so beside it.
#include "tools/frame/tool_main.h"
#include "tools/record/screen_pickers.h"

int main(int argc, char** argv) {
  tovu::tools::record::AddScreenPickers();
  return tovu::tools::ToolMain({"Capturn.exe", "recordvideo", "录屏", "Capturn.modules.so"}, argc, argv);
}

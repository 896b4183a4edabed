// Lumicraft.exe: picture processing (window, or headless with --module).
#include "tools/frame/tool_main.h"
#include "tools/picture/picture_modules.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain(tovu::tools::picture::LumicraftProgram(), argc, argv);
}

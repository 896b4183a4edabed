// Clipwright.exe: the video cutting tool (window, or headless with --module).
#include "tools/frame/tool_main.h"
#include "tools/media/media_modules.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain(tovu::tools::media::ClipwrightProgram(), argc, argv);
}

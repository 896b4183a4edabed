// Lumicraft.exe: picture processing (window, or headless with --module);
// started after a screen capture, the capture editor on its picture.
#include "tools/frame/tool_main.h"
#include "tools/picture/capture_editor.h"
#include "tools/picture/picture_modules.h"

int main(int argc, char** argv) {
  const std::string capture =
      tovu::tools::picture::CapturePictureOf(std::vector<std::string>(argv + 1, argv + argc));
  if (!capture.empty()) return tovu::tools::picture::RunCaptureEditor(capture, argc, argv);
  return tovu::tools::ToolMain(tovu::tools::picture::LumicraftProgram(), argc, argv);
}

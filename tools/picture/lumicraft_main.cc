// Lumicraft.exe: picture processing (window, or headless with --module);
// started after a screen capture, the capture editor on its picture. The
// program needs only GTK, Cairo and GdkPixbuf, so the editor opens fast;
// the modules (libvips, Tesseract, OpenCV) are in Lumicraft.modules.so
// beside it, loaded for the module window, a headless run or the editor's
// text recognition.
#include "tools/frame/tool_main.h"
#include "tools/picture/capture_editor.h"

int main(int argc, char** argv) {
  const std::string capture =
      tovu::tools::picture::CapturePictureOf(std::vector<std::string>(argv + 1, argv + argc));
  if (!capture.empty()) return tovu::tools::picture::RunCaptureEditor(capture, argc, argv);
  return tovu::tools::ToolMain(tovu::tools::picture::LumicraftShell(), argc, argv);
}

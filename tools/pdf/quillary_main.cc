// Quillary.exe: the PDF editing tool (window, or headless with --module).
#include "tools/frame/tool_main.h"
#include "tools/pdf/edit_modules.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain(tovu::tools::pdf::QuillaryProgram(), argc, argv);
}

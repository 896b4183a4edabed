// Docsmelt.exe: pictures and office files to PDF (window, or headless with --module).
#include "tools/frame/tool_main.h"
#include "tools/pdf/convert_modules.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain(tovu::tools::pdf::DocsmeltProgram(), argc, argv);
}

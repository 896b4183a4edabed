// Docsmelt.exe: pictures and office files to PDF (window, or headless with
// --module); its modules are in Docsmelt.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Docsmelt.exe", "other2pdf", "转为PDF", "Docsmelt.modules.so"}, argc, argv);
}

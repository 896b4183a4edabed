// Paginex.exe: PDF to pictures and office formats (window, or headless with
// --module); its modules are in Paginex.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Paginex.exe", "pdfconvert", "PDF转换", "Paginex.modules.so"}, argc, argv);
}

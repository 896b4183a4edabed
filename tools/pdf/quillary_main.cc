// Quillary.exe: the PDF editing tool (window, or headless with --module);
// its modules are in Quillary.modules.so beside it.
#include "tools/frame/tool_main.h"

int main(int argc, char** argv) {
  return tovu::tools::ToolMain({"Quillary.exe", "pdfedit", "PDF编辑", "Quillary.modules.so"}, argc, argv);
}

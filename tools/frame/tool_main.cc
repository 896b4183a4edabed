#include "tools/frame/tool_main.h"

#include <iostream>

#include "tools/frame/headless.h"
#include "tools/frame/tool_window.h"

namespace tovu::tools {

int ToolMain(const ToolProgram& program, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (IsHeadlessCommandLine(args)) return RunHeadless(program, args, std::cout, std::cerr);
  return RunToolWindow(program, argc, argv);
}

}  // namespace tovu::tools

#include "tools/frame/tool_main.h"

#include <iostream>

#include "tools/frame/headless.h"

namespace tovu::tools {

int ToolMain(const ToolProgram& program, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (IsHeadlessCommandLine(args)) return RunHeadless(program, args, std::cout, std::cerr);
  std::cerr << program.program << " --module <id> [--option k=v ...] --out <folder> <files...>\n";
  return 2;
}

}  // namespace tovu::tools

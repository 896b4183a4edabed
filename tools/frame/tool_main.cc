/*
 * The entry point that decides between a headless run and the window. The second overload loads
 * the program's modules from beside the executable and then takes the same path.
 */
#include "tools/frame/tool_main.h"

#include <iostream>

#include "platform/paths.h"
#include "tools/frame/headless.h"
#include "tools/frame/tool_window.h"

namespace tovu::tools {

int ToolMain(const ToolProgram& program, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The arguments without the program name decide the mode; the window receives the full argc and
  // argv.
  if (IsHeadlessCommandLine(args)) return RunHeadless(program, args, std::cout, std::cerr);
  return RunToolWindow(program, argc, argv);
}

int ToolMain(const ToolShell& shell, int argc, char** argv) {
  const std::string self = platform::ExecutablePath();
  const std::string folder = self.substr(0, self.find_last_of('/'));
  // Static, so the modules are loaded once per process; the folder is the executable's path cut at
  // its last slash.
  static const ToolProgram program = LoadToolProgram(shell, folder);
  return ToolMain(program, argc, argv);
}

}  // namespace tovu::tools

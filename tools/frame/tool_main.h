// The main function of every tool program: headless when the command line
// has --module (headless.h), else the window (tool_window.h).
//
// Thread: the process's main thread.
#pragma once

#include "tools/frame/module.h"
#include "tools/frame/module_library.h"

namespace tovu::tools {

int ToolMain(const ToolProgram& program, int argc, char** argv);

// The same with the modules in their library beside the program
// (module_library.h): without it, the program still starts and says what
// to install.
int ToolMain(const ToolShell& shell, int argc, char** argv);

}  // namespace tovu::tools

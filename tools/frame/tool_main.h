// The main function of every tool program: headless when the command line
// has --module (headless.h), else the window (tool_window.h).
//
// Thread: the process's main thread.
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools {

int ToolMain(const ToolProgram& program, int argc, char** argv);

}  // namespace tovu::tools

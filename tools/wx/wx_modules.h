// The module of the chat helper program (Duplexa.exe):
//   wx_multiple  none: the chat program it serves does not run on this
//                desktop; the page says so and every run fails with that.
#pragma once

#include "tools/frame/module.h"

namespace tovu::tools::wx {

ModuleSpec MultipleModule();
ToolProgram DuplexaProgram();

}  // namespace tovu::tools::wx

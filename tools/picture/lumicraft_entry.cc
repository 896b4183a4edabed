// Lumicraft.exe's modules, in their own library beside the program.
#include "tools/frame/module_library.h"
#include "tools/picture/picture_modules.h"

TOVU_TOOL_MODULES(tovu::tools::picture::LumicraftProgram)

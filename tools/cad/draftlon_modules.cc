// Draftlon.exe's modules, in their own library beside the program.
#include "tools/cad/cad_modules.h"
#include "tools/frame/module_library.h"

TOVU_TOOL_MODULES(tovu::tools::cad::DraftlonProgram)

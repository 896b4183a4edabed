// Keelwork.exe's modules, in their own library beside the program.
#include "tools/frame/module_library.h"
#include "tools/system/system_modules.h"

TOVU_TOOL_MODULES(tovu::tools::system::KeelworkProgram)

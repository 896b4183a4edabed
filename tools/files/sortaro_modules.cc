// Sortaro.exe's modules, in their own library beside the program.
#include "tools/files/file_modules.h"
#include "tools/frame/module_library.h"

TOVU_TOOL_MODULES(tovu::tools::files::SortaroProgram)

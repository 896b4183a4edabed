// Quillary.exe's modules, in their own library beside the program.
#include "tools/frame/module_library.h"
#include "tools/pdf/edit_modules.h"

TOVU_TOOL_MODULES(tovu::tools::pdf::QuillaryProgram)

// Voxtap.exe's modules, in their own library beside the program.
#include "tools/frame/module_library.h"
#include "tools/record/record_modules.h"

TOVU_TOOL_MODULES(tovu::tools::record::VoxtapProgram)

// Duplexa.exe's module, in its own library beside the program.
#include "tools/frame/module_library.h"
#include "tools/wx/wx_modules.h"

TOVU_TOOL_MODULES(tovu::tools::wx::DuplexaProgram)

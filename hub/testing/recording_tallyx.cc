// Test stand-in for Tallyx.dll: appends every TjFunc call to
// "tjfunc-calls.log" beside the library, one line per call:
//   <action type>\t<source id>\t<event id>\t<click type>
// Written synchronously so a process that ends right after the call still
// leaves its line.
#include "common/export.h"
#include <fstream>
#include <string>

#include "common/text.h"
#include "platform/paths.h"

TOVU_C_EXPORT int TjFunc(const char16_t* action_type,
                                                              const char16_t* source_id,
                                                              const char16_t* event_id,
                                                              int click_type) {
  auto text = [](const char16_t* s) { return s ? tovu::Utf16ToUtf8(s) : std::string("(null)"); };
  const std::string folder =
      tovu::platform::ModuleFolder(reinterpret_cast<const void*>(&TjFunc));
  std::ofstream log(tovu::platform::JoinPath(folder, "tjfunc-calls.log"), std::ios::app);
  log << text(action_type) << '\t' << text(source_id) << '\t' << text(event_id) << '\t'
      << click_type << '\n';
  return 0;
}

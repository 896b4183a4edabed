// Test stand-in for Plexinfo.dll: appends the calls the hub makes at
// start-up to "plexinfo-calls.log" beside the library.
#include <cstdint>
#include <fstream>
#include <string>

#include "common/text.h"
#include "platform/paths.h"

namespace {

void Record(const std::string& line) {
  const std::string folder = tovu::platform::ModuleFolder(reinterpret_cast<const void*>(&Record));
  std::ofstream log(tovu::platform::JoinPath(folder, "plexinfo-calls.log"), std::ios::app);
  log << line << '\n';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SetCurPluginName(const char16_t* name,
                                                                         int admin) {
  Record("SetCurPluginName " + (name ? tovu::Utf16ToUtf8(name) : std::string("(null)")) + " " +
         std::to_string(admin));
}

extern "C" __attribute__((visibility("default"))) void SetMainHwnd(std::uint32_t hwnd) {
  Record("SetMainHwnd " + std::to_string(hwnd));
}

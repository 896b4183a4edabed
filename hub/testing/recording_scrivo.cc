// Test stand-in for Scrivo.dll: appends the hub's calls to
// "scrivo-calls.log" beside the library; the picture path it reports is
// "<folder>/capture 1.png".
#include "common/export.h"
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "common/text.h"
#include "platform/paths.h"

namespace {

// Finding the module by the address of one of its own functions puts the log and the picture
// beside this library.
std::string Folder() {
  return tovu::platform::ModuleFolder(reinterpret_cast<const void*>(&Folder));
}

// The log is reopened in append mode on each call, so lines from earlier calls and processes
// accumulate.
void Record(const std::string& line) {
  std::ofstream log(tovu::platform::JoinPath(Folder(), "scrivo-calls.log"), std::ios::app);
  log << line << '\n';
}

}  // namespace

TOVU_C_EXPORT void InitScrivo(std::uint32_t hwnd, bool clear,
                                                                   bool options) {
  // The window handle is not recorded; the bools are recorded as 0 or 1.
  Record("InitScrivo " + std::to_string(clear) + " " + std::to_string(options));
}

TOVU_C_EXPORT bool StartScrivo(int mode, bool hide) {
  Record("StartScrivo " + std::to_string(mode) + " " + std::to_string(hide));
  return true;
}

TOVU_C_EXPORT int GetScrivoPicPath(char16_t* buffer) {
  const std::u16string path = tovu::Utf8ToUtf16(tovu::platform::JoinPath(Folder(), "capture 1.png"));
  // At most 259 code units are copied and then terminated, so the caller's buffer must hold at
  // least 260.
  path.copy(buffer, 259);
  buffer[std::min<size_t>(path.size(), 259)] = 0;
  Record("GetScrivoPicPath");
  return 0;
}

TOVU_C_EXPORT void CloseScrivo() { Record("CloseScrivo"); }

// A small library for the platform tests: registration entry points that
// leave a trace in a file, and one plain export for the library binder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/export.h"

namespace {

int32_t Trace(const char* what) {
  if (std::getenv("TOVU_TEST_SERVER_FAIL")) return static_cast<int32_t>(0x80004005u);
  const char* marker = std::getenv("TOVU_TEST_SERVER_MARKER");
  if (!marker) return static_cast<int32_t>(0x80004005u);
  FILE* f = std::fopen(marker, "a");
  if (!f) return static_cast<int32_t>(0x80004005u);
  std::fprintf(f, "%s\n", what);
  std::fclose(f);
  return 0;
}

}  // namespace

TOVU_C_EXPORT int32_t DllRegisterServer() { return Trace("register"); }

TOVU_C_EXPORT int32_t DllUnregisterServer() { return Trace("unregister"); }

TOVU_C_EXPORT int TestAnswer() { return 42; }

// Version texts from packages, documents and version files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/version_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t half = text.size() / 2;
  tovu::FormatVersion(tovu::ParseVersion(text));
  tovu::CompareVersion(text.substr(0, half), text.substr(half));
  return 0;
}

// The cloud configuration document as the web service (or a local copy)
// delivers it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hub/cloud/cloud_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tovu::hub::ParseCloudDocument(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

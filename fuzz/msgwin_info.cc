// The identity files of message windows, which any process of the user can
// write into the runtime folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/msgwin/msgwin_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tovu::platform::msgwin_wire::DecodeInfo(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

// The frames a message window's socket receives from any process of the
// user: one datagram each, checked before anything acts on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/msgwin/msgwin.h"
#include "platform/msgwin/msgwin_wire.h"

using namespace tovu::platform;
using namespace tovu::platform::msgwin_wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameHeader header;
  std::vector<uint8_t> payload;
  if (!DecodeFrame(data, size, &header, &payload)) return 0;
  // An accepted frame is exactly its header and its announced data, and
  // only a kWmCopyData send carries data.
  if (payload.size() != header.copy_data_size || size != sizeof(header) + payload.size() ||
      payload.size() > kMaxCopyDataBytes ||
      (!payload.empty() && (header.kind != kSend || header.msg != kWmCopyData)) ||
      (!payload.empty() && std::memcmp(payload.data(), data + sizeof(header), payload.size()) != 0)) {
    std::abort();
  }
  return 0;
}

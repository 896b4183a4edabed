// Launch codes and page results: Base64, AES-128-ECB and PKCS#7 padding of
// text that arrives on a command line or from a page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/crypto.h"
#include "common/launch_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tovu::DecodeLaunchTime(text, "Tv7q2LmX9pR4sW1z");
  if (auto bytes = tovu::Base64Decode(text)) {
    tovu::Aes128EcbDecrypt(*bytes, "Lp3Xk8Qw2Zr6Vn0B");
    tovu::XxteaDecryptBytes(*bytes, tovu::XxteaKeyFromText("CaptEngineTovuX"));
  }
  return 0;
}

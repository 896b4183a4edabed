// The hub's command-line tokenizer, its pairs and switch numbers: text that
// any program (or a file manager's menu) can hand the hub.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "hub/core/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text =
      tovu::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<std::u16string> tokens = tovu::hub::TokenizeCommandLine(text);
  for (const tovu::hub::ParamPair& pair : tovu::hub::FormPairs(tokens)) {
    tovu::hub::ParseSwitchInt(pair.value);
  }
  return 0;
}

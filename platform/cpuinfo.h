// The processor identifier that the account service and its clients both
// compute and use as the service window's name.
#pragma once

#include <cstdint>
#include <string>

namespace tovu::platform {

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// 32 upper-case hex digits: "%08X%08X" of (EDX, EAX) of leaf 1, then
// "%08X%08X" of (EDX, ECX) of leaf 3.
std::string FormatProcessorIdentifier(const CpuidRegisters& leaf1, const CpuidRegisters& leaf3);

// Runs CPUID leaves 1 and 3 (sub-leaf 0) on this processor; a leaf the
// processor does not have counts as zeros. Thread-safe.
std::string ProcessorIdentifier();

}  // namespace tovu::platform

#include "platform/cpuinfo.h"

#include <cpuid.h>

#include <cstdio>

namespace tovu::platform {
namespace {

CpuidRegisters Cpuid(unsigned leaf) {
  CpuidRegisters r;
  // __get_cpuid_count checks the highest leaf first and leaves zeros.
  if (!__get_cpuid_count(leaf, 0, &r.eax, &r.ebx, &r.ecx, &r.edx)) r = CpuidRegisters{};
  return r;
}

}  // namespace

std::string FormatProcessorIdentifier(const CpuidRegisters& leaf1, const CpuidRegisters& leaf3) {
  char text[33];
  std::snprintf(text, sizeof(text), "%08X%08X%08X%08X", leaf1.edx, leaf1.eax, leaf3.edx,
                leaf3.ecx);
  return text;
}

std::string ProcessorIdentifier() { return FormatProcessorIdentifier(Cpuid(1), Cpuid(3)); }

}  // namespace tovu::platform

// The processor identifier: format of the CPUID registers.
#include "platform/cpuinfo.h"

#include <cctype>

#include <gtest/gtest.h>

namespace tovu::platform {
namespace {

TEST(CpuInfoTest, IdentifierFormat) {
  CpuidRegisters leaf1{0x000906EA, 0x1, 0x2, 0xBFEBFBFF};
  EXPECT_EQ(FormatProcessorIdentifier(leaf1, {}), "BFEBFBFF000906EA0000000000000000");
  CpuidRegisters leaf3{0x5, 0x6, 0xABC, 0x12};
  EXPECT_EQ(FormatProcessorIdentifier(leaf1, leaf3), "BFEBFBFF000906EA0000001200000ABC");

  std::string id = ProcessorIdentifier();
  ASSERT_EQ(id.size(), 32u);
  for (char c : id) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << id;
  EXPECT_EQ(ProcessorIdentifier(), id);
}

}  // namespace
}  // namespace tovu::platform

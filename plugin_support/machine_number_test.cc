/*
 * Checks that the machine number is created once as 32 lower-case hex digits, is read back and
 * then never changes, that any existing non-empty value is kept whatever its form, and that an
 * empty stored value is replaced. The first test asserts that no value exists yet, so it needs a
 * registry without "mn".
 */
#include "plugin_support/machine_number.h"

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace tovu::account {
namespace {

bool IsLowerHex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(MachineNumberTest, CreatedOnceThenNeverChanged) {
  ASSERT_FALSE(ReadMachineNumber());
  const std::string first = EnsureMachineNumber("0000000100000002000000030000000A");
  EXPECT_TRUE(IsLowerHex32(first)) << first;
  EXPECT_EQ(ReadMachineNumber(), first);
  EXPECT_EQ(EnsureMachineNumber("0000000100000002000000030000000A"), first);
  EXPECT_NE(GenerateMachineNumber("x"), GenerateMachineNumber("x")) << "random part";
}

TEST(MachineNumberTest, AnExistingValueOfAnyLengthStays) {
  // A short value and a value that is not hex both come back unchanged, so EnsureMachineNumber
  // checks only for emptiness, not for form.
  for (const char* stored : {"abc", "NOT-HEX-AT-ALL-BUT-KEPT-0123456789"}) {
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::kCurrentUser, kMachineNumberKey,
                                      kMachineNumberValue, platform::RegValue::Sz(stored)));
    EXPECT_EQ(EnsureMachineNumber("id"), stored);
  }
  // An empty value counts as missing.
  ASSERT_TRUE(platform::RegSetValue(platform::RegHive::kCurrentUser, kMachineNumberKey,
                                    kMachineNumberValue, platform::RegValue::Sz("")));
  EXPECT_TRUE(IsLowerHex32(EnsureMachineNumber("id")));
}

}  // namespace
}  // namespace tovu::account

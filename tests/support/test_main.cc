#include <gtest/gtest.h>

namespace tovu::testing {
void InitSandbox();
void CleanupSandbox();
}  // namespace tovu::testing

int main(int argc, char** argv) {
  tovu::testing::InitSandbox();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  tovu::testing::CleanupSandbox();
  return rc;
}

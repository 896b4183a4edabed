#include "browserkit/node_binding.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/hermetic.h"

namespace tovu::browserkit {
namespace {

TEST(NodeBindingTest, BuiltKitExportsEveryEntryPoint) {
  NodeBinding binding;
  const NodeBindResult& r = binding.Bind(NODE_DLL_PATH);
  EXPECT_TRUE(r.file_found);
  ASSERT_TRUE(r.loaded) << r.error;
  EXPECT_TRUE(r.missing.empty()) << "first missing: " << r.missing.front();
  EXPECT_TRUE(binding.complete());
  EXPECT_NE(binding.api().wkeCreateWebView, nullptr);
  EXPECT_NE(binding.api().jsCallGlobal, nullptr);
  EXPECT_NE(binding.api().wkeShutdown, nullptr);
}

TEST(NodeBindingTest, MissingFileIsReportedAndNothingBound) {
  NodeBinding binding;
  const NodeBindResult& r = binding.Bind(testing::MakeScratchDir("nokit") + "/node.dll");
  EXPECT_FALSE(r.file_found);
  EXPECT_FALSE(r.loaded);
  EXPECT_FALSE(binding.complete());
  EXPECT_EQ(binding.api().wkeIsInitialize, nullptr);
}

TEST(NodeBindingTest, FileThatIsNoLibraryIsNotLoaded) {
  std::string path = testing::MakeScratchDir("badkit") + "/node.dll";
  ASSERT_TRUE(testing::WriteFile(path, "not a library"));
  NodeBinding binding;
  const NodeBindResult& r = binding.Bind(path);
  EXPECT_TRUE(r.file_found);
  EXPECT_FALSE(r.loaded);
  EXPECT_FALSE(r.error.empty());
}

TEST(NodeBindingTest, IncompleteKitReportsEveryMissingNameInOrderAndKeepsTheRest) {
  NodeBinding binding;
  const NodeBindResult& r = binding.Bind(PARTIAL_KIT_PATH);
  ASSERT_TRUE(r.loaded) << r.error;
  EXPECT_NE(binding.api().wkeIsInitialize, nullptr);
  EXPECT_NE(binding.api().wkeInitializeEx, nullptr);
  const auto& names = NodeFunctionNames();
  ASSERT_EQ(r.missing.size(), names.size() - 2);
  EXPECT_TRUE(std::equal(r.missing.begin(), r.missing.end(), names.begin() + 2));
  EXPECT_EQ(r.missing.back(), "wkeShutdown");
  EXPECT_FALSE(binding.complete());
  // A second Bind does not load again and gives the same answer.
  EXPECT_EQ(&binding.Bind(NODE_DLL_PATH), &r);
  EXPECT_EQ(binding.api().wkeCreateWebView, nullptr);
}

}  // namespace
}  // namespace tovu::browserkit

/*
 * A table-driven test that runs each case through ParsePages and RangesSyntaxValid. It checks the
 * result, the expected pages on success and a non-empty error on failure.
 */
#include "tools/frame/page_ranges.h"

#include <gtest/gtest.h>

namespace tovu::tools {
namespace {

struct RangeCase {
  const char* name;
  const char* text;
  int pages;
  bool syntax;  // well-formed, whatever the page count
  // Whether ParsePages succeeds against |pages|. "empty is all" is ok yet not well-formed, because
  // only ParseRanges takes empty text as the whole document.
  bool ok;
  std::vector<int> expected;
};

TEST(PageRangesTest, ParsesWhatUsersWrite) {
  const RangeCase cases[] = {
      {"empty is all", "", 3, false, true, {1, 2, 3}},
      {"single", "2", 3, true, true, {2}},
      {"range and single", "1-2, 4", 5, true, true, {1, 2, 4}},
      {"open end", "3-", 5, true, true, {3, 4, 5}},
      {"order kept", "3,1", 3, true, true, {3, 1}},
      {"past the end", "4", 3, true, false, {}},
      {"range past the end", "2-9", 3, true, false, {}},
      {"zero", "0", 3, true, false, {}},
      {"backwards", "3-1", 3, true, false, {}},
      {"letters", "a-b", 3, false, false, {}},
      {"dangling comma", "1,", 3, false, false, {}},
      {"leading dash", "-2", 3, false, false, {}},
      {"huge number", "99999999999", 3, false, false, {}},
  };
  for (const RangeCase& c : cases) {
    // Tags each failed expectation with the case's name.
    SCOPED_TRACE(c.name);
    std::vector<int> pages;
    std::string error;
    EXPECT_EQ(ParsePages(c.text, c.pages, &pages, &error), c.ok) << error;
    if (c.ok) EXPECT_EQ(pages, c.expected);
    else EXPECT_FALSE(error.empty());
    EXPECT_EQ(RangesSyntaxValid(c.text), c.syntax);
  }
}

}  // namespace
}  // namespace tovu::tools

/*
 * Tests the contact lookup and the link filter. A table of documents runs through
 * ContactFromDocument with plug-in "login" and current value "old", so a row expecting "old"
 * parsed but named no contact, and a row expecting nullopt was refused as text.
 */
#include "plugin_support/service_contact.h"

#include <gtest/gtest.h>

namespace tovu::account {
namespace {

TEST(ServiceContactTest, LastMatchWinsAndUnparsableKeepsTheLink) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::string> expected;
  } cases[] = {
      {"two matches: the second",
       R"({"service_qq":[{"id":"login","qq":"https://a"},{"id":"cc","qq":"https://x"},)"
       R"({"id":"login","qq":"https://b"}]})",
       "https://b"},
      {"no match keeps the current link", R"({"service_qq":[{"id":"cc","qq":"https://x"}]})",
       "old"},
      {"no array keeps the current link", R"({"other":1})", "old"},
      {"wrong types are skipped",
       R"({"service_qq":[{"id":5,"qq":"https://x"},{"id":"login","qq":7},"x"]})", "old"},
      {"empty text does not parse", "", std::nullopt},
      {"broken JSON does not parse", "{\"service_qq\":[", std::nullopt},
      {"nesting past the parser's limit is refused, not thrown",
       std::string(5000, '[') + std::string(5000, ']'), std::nullopt},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE attaches the case name to any failure in this iteration, so the failing row can
    // be told apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContactFromDocument(c.json, "login", "old"), c.expected);
  }
}

TEST(ServiceContactTest, OnlyWebAndMailLinksOpen) {
  EXPECT_TRUE(IsOpenableLink("https://service.example/chat"));
  EXPECT_TRUE(IsOpenableLink("HTTP://x"));
  EXPECT_TRUE(IsOpenableLink("mailto:help@example.com"));
  EXPECT_FALSE(IsOpenableLink("file:///etc/passwd"));
  EXPECT_FALSE(IsOpenableLink("/usr/bin/xterm"));
  EXPECT_FALSE(IsOpenableLink("12345678"));
  // A scheme with nothing after it is refused, just like other schemes, bare paths and plain
  // numbers.
  EXPECT_FALSE(IsOpenableLink("https://"));
}

}  // namespace
}  // namespace tovu::account

/*
 * Turns page-range text such as "1-3,5,8-" into [first, last] pairs and then into a list of pages.
 * Parse checks only the syntax, reading pieces from a copy with spaces and tabs removed.
 * ParseRanges adds the rule that empty text means every page and checks each pair against the page
 * count. ParsePages expands the checked pairs in the order they were written.
 */
#include "tools/frame/page_ranges.h"

#include <cctype>

namespace tovu::tools {

namespace {

// -1: no number here; -2: too long.
long ReadNumber(const std::string& s, size_t* pos) {
  size_t start = *pos;
  long value = 0;
  while (*pos < s.size() && std::isdigit(static_cast<unsigned char>(s[*pos]))) {
    // The eighth digit makes the number fail, so at most 7 digits (9999999) are read and the long
    // cannot overflow; "99999999999" fails here.
    if (*pos - start >= 7) return -2;
    value = value * 10 + (s[*pos] - '0');
    ++*pos;
  }
  return *pos == start ? -1 : value;
}

std::string Compact(const std::string& text) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t') s += c;
  return s;
}

// Reads "a", "a-b" or "a-" pieces; |last| stands for an open end.
bool Parse(const std::string& text, long last, std::vector<std::pair<int, int>>* out) {
  std::string s = Compact(text);
  if (s.empty()) return false;
  size_t pos = 0;
  while (true) {
    long first = ReadNumber(s, &pos);
    // Both -1 and -2 end up here, so "-2", "a-b" and the empty piece after "1," all fail.
    if (first < 0) return false;
    long second = first;
    if (pos < s.size() && s[pos] == '-') {
      ++pos;
      // A dash followed by the end or a comma takes |last|: with page_count 5, "3-" gives (3, 5).
      second = (pos == s.size() || s[pos] == ',') ? last : ReadNumber(s, &pos);
      if (second < 0) return false;
    }
    // The casts are exact because ReadNumber never gives more than 9999999. Pairs are appended
    // without clearing |out|; ParseRanges clears it first.
    out->emplace_back(static_cast<int>(first), static_cast<int>(second));
    if (pos == s.size()) return true;
    if (s[pos] != ',') return false;
    ++pos;
  }
}

}  // namespace

bool RangesSyntaxValid(const std::string& text) {
  std::vector<std::pair<int, int>> ignored;
  // 9999999 is the largest number ReadNumber accepts, so an open end can stand for any page count.
  // Empty text fails here, although ParseRanges treats it as the whole document.
  return Parse(text, 9999999, &ignored);
}

bool ParseRanges(const std::string& text, int page_count,
                 std::vector<std::pair<int, int>>* ranges, std::string* error) {
  ranges->clear();
  if (Compact(text).empty()) {
    if (page_count < 1) {
      *error = "文档没有页面";
      return false;
    }
    ranges->emplace_back(1, page_count);
    return true;
  }
  // With page_count 0, "3-" gives (3, 0), which then fails the bounds check below.
  if (!Parse(text, page_count, ranges)) {
    *error = "页码范围写法不对（例如 1-3,5,8-）";
    return false;
  }
  for (const auto& [a, b] : *ranges) {
    if (a < 1 || b < 1 || a > page_count || b > page_count) {
      *error = "页码超出范围：文档共 " + std::to_string(page_count) + " 页";
      return false;
    }
    if (a > b) {
      *error = "页码范围 " + std::to_string(a) + "-" + std::to_string(b) + " 前大后小";
      return false;
    }
  }
  return true;
}

bool ParsePages(const std::string& text, int page_count, std::vector<int>* pages,
                std::string* error) {
  std::vector<std::pair<int, int>> ranges;
  if (!ParseRanges(text, page_count, &ranges, error)) return false;
  pages->clear();
  for (const auto& [a, b] : ranges)
    for (int p = a; p <= b; ++p) pages->push_back(p);
  return true;
}

}  // namespace tovu::tools

#include "common/version_text.h"

#include <climits>
#include <cstdint>

namespace tovu {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

// One "%d" conversion at |*pos|: leading white space, optional sign, digits.
bool ReadInt(std::string_view s, size_t* pos, int* out) {
  size_t i = *pos;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t digits_start = i;
  int64_t value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (value <= INT64_C(1) << 40) value = value * 10 + (s[i] - '0');
    ++i;
  }
  if (i == digits_start) return false;
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  *out = static_cast<int>(value);
  *pos = i;
  return true;
}

}  // namespace

VersionParts ParseVersion(std::string_view text) {
  VersionParts parts = {0, 0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') break;
      ++pos;
    }
    if (!ReadInt(text, &pos, &parts[i])) break;
  }
  return parts;
}

int CompareVersion(std::string_view first, std::string_view second) {
  const VersionParts a = ParseVersion(first);
  const VersionParts b = ParseVersion(second);
  for (int i = 0; i < 4; ++i) {
    if (a[i] < b[i]) return 1;
    if (a[i] > b[i]) return -1;
  }
  return 0;
}

std::string FormatVersion(const VersionParts& p) {
  return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." +
         std::to_string(p[2]) + "." + std::to_string(p[3]);
}

}  // namespace tovu

#include "hub/core/command_line.h"

#include <climits>

namespace tovu::hub {
namespace {

std::vector<std::u16string> SplitAll(std::u16string_view text, char16_t sep) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::u16string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool Empty(const ParamPair& pair) { return pair.key.empty() && pair.value.empty(); }

}  // namespace

std::vector<std::u16string> TokenizeCommandLine(std::u16string_view text) {
  std::vector<std::u16string> tokens;
  std::u16string current;
  bool quoted = false;
  for (char16_t c : text) {
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && (c == u' ' || c == u'\t')) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::vector<ParamPair> FormPairs(const std::vector<std::u16string>& tokens) {
  std::vector<ParamPair> pairs;
  ParamPair pending;
  for (const std::u16string& token : tokens) {
    if (token.front() == u'-') {
      if (!Empty(pending)) pairs.push_back(std::move(pending));
      pending = {};
      size_t first = token.find_first_not_of(u'-');
      std::u16string stripped = first == std::u16string::npos ? token : token.substr(first);
      std::vector<std::u16string> parts = SplitAll(stripped, u'=');
      if (parts.size() == 2) {
        pairs.push_back({std::move(parts[0]), std::move(parts[1])});
      } else {
        pending.key = std::move(stripped);
      }
      continue;
    }
    if (Empty(pending)) {
      std::vector<std::u16string> parts = SplitAll(token, u'=');
      if (parts.size() == 2) {
        pending = {std::move(parts[0]), std::move(parts[1])};
      } else {
        pending.value = token;
      }
    } else {
      pending.value = token;
    }
    if (!Empty(pending)) pairs.push_back(std::move(pending));
    pending = {};
  }
  if (!Empty(pending)) pairs.push_back(std::move(pending));
  return pairs;
}

CommandLineParams::CommandLineParams(std::u16string_view text)
    : pairs_(FormPairs(TokenizeCommandLine(text))) {}

std::u16string CommandLineParams::Get(std::u16string_view key) const {
  size_t first = key.find_first_not_of(u'-');
  key = first == std::u16string_view::npos ? std::u16string_view() : key.substr(first);
  for (const ParamPair& pair : pairs_)
    if (pair.key == key) return pair.value;
  return {};
}

int ParseSwitchInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

}  // namespace tovu::hub

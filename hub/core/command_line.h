// The hub's command line: tokens, key/value pairs and lookups.
//
// The text is what the process receives after its program path (on Linux it
// is rebuilt from argv by platform::JoinCommandLine, so a quoted argument
// arrives as the same token on every platform).
//
// Tokenising: a space or a tab outside double quotes ends a token (empty
// tokens are dropped); a double quote toggles the quoted state and is not
// copied; every other character is copied. An unbalanced quote keeps what was
// collected.
//
// Pairs (one pending pair, initially empty):
// - a token starting with "-" first appends a non-empty pending pair; it is
//   stripped of its leading "-" (a token of dashes only stays whole) and split
//   at every "=": exactly two parts give key and value and are appended at
//   once; otherwise the whole stripped token becomes the pending key.
// - any other token: when the pending pair is empty it is split at "=" (two
//   parts: key and value, else the whole token is the value); otherwise it
//   becomes the pending pair's value. A non-empty pair is then appended.
// - after the last token a non-empty pending pair is appended.
//
// Contract: pure functions and a value type; thread-safe; nothing throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovu::hub {

struct ParamPair {
  std::u16string key;
  std::u16string value;
  bool operator==(const ParamPair&) const = default;
};

std::vector<std::u16string> TokenizeCommandLine(std::u16string_view text);
std::vector<ParamPair> FormPairs(const std::vector<std::u16string>& tokens);

class CommandLineParams {
 public:
  CommandLineParams() = default;
  explicit CommandLineParams(std::u16string_view text);

  // Value of the first pair whose key equals |key| exactly, after stripping
  // leading "-" from |key|; empty when there is none.
  std::u16string Get(std::u16string_view key) const;
  const std::vector<ParamPair>& pairs() const { return pairs_; }

 private:
  std::vector<ParamPair> pairs_;
};

// The integer at the start of |text| as the hub reads switches: optional
// blanks and sign, then decimal digits; 0 when there are none; clamped to
// the int range.
int ParseSwitchInt(std::u16string_view text);

}  // namespace tovu::hub

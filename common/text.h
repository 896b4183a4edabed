// Text conversion between UTF-8, UTF-16 and GBK (code page 936).
//
// Contract: every function is thread-safe and never reads or changes the
// process locale (GBK goes through iconv with a per-thread converter).
// Nothing throws; malformed input is handled as each function states.
#pragma once

#include <string>
#include <string_view>

namespace tovu {

// UTF-8 -> UTF-16. Malformed sequences (bad lead or trail bytes, overlong
// forms, surrogates, values above U+10FFFF) become U+FFFD each.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// How a GBK conversion treats a character the other side cannot hold.
enum class GbkMode {
  // Stop at the first such character and keep what was converted before it
  // (the behaviour the suite's callers expect of the ANSI code page).
  kStopAtFirstFailure,
  // Put a stand-in there and go on: "?" towards GBK, U+FFFD towards UTF-16.
  kReplace,
};

// UTF-16 -> GBK. |complete| (optional) is set to false when some character
// could not be converted (stopped or replaced), true otherwise; callers that
// must refuse lossy text use it as the fail-with-false form.
std::string Utf16ToGbk(std::u16string_view utf16,
                       GbkMode mode = GbkMode::kStopAtFirstFailure,
                       bool* complete = nullptr);

// GBK -> UTF-16; invalid or truncated byte sequences are handled by |mode|
// and reported through |complete| as above.
std::u16string GbkToUtf16(std::string_view gbk,
                          GbkMode mode = GbkMode::kReplace,
                          bool* complete = nullptr);

// Form encoding of a byte string: ASCII letters and digits stay, a space
// becomes "+", every other byte becomes "%" and two upper-case hex digits.
std::string FormEncode(std::string_view bytes);

// ASCII-only case folding, as Windows compares INI and key names here.
char16_t AsciiToLower(char16_t c);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace tovu

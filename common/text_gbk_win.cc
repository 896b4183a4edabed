// GBK conversions on Windows: the system's code page 936, one character at a
// time so that the first character the other side cannot hold is found
// exactly as on Linux.
#include <windows.h>

#include "common/text.h"

namespace tovu {
namespace {

constexpr UINT kCodePage = 936;
constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string Utf16ToGbk(std::u16string_view s, GbkMode mode, bool* complete) {
  if (complete) *complete = true;
  std::string out;
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size();) {
    const size_t units =
        IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1]) ? 2 : 1;
    char buf[8];
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS,
                                      reinterpret_cast<const wchar_t*>(s.data() + i),
                                      static_cast<int>(units), buf, sizeof(buf), nullptr,
                                      &used_default);
    if (n <= 0 || used_default) {
      if (complete) *complete = false;
      if (mode == GbkMode::kStopAtFirstFailure) break;
      out.push_back('?');
    } else {
      out.append(buf, static_cast<size_t>(n));
    }
    i += units;
  }
  return out;
}

std::u16string GbkToUtf16(std::string_view s, GbkMode mode, bool* complete) {
  if (complete) *complete = true;
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const size_t len = (b >= 0x81 && b <= 0xFE && i + 1 < s.size()) ? 2 : 1;
    wchar_t buf[2];
    const int n = MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, s.data() + i,
                                      static_cast<int>(len), buf, 2);
    if (n <= 0) {
      if (complete) *complete = false;
      if (mode == GbkMode::kStopAtFirstFailure) break;
      out.push_back(kReplacement);
      ++i;  // resynchronise on the next byte
      continue;
    }
    for (int k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(buf[k]));
    i += len;
  }
  return out;
}

}  // namespace tovu

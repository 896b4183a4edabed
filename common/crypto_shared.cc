#include "common/crypto_internal.h"

#include <cstdint>

namespace tovu::crypto_internal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Pkcs7Pad(std::string_view plain) {
  const size_t pad = 16 - plain.size() % 16;
  std::string out(plain);
  out.append(pad, static_cast<char>(pad));
  return out;
}

std::optional<std::string> Pkcs7Unpad(std::string_view padded) {
  if (padded.empty() || padded.size() % 16 != 0) return std::nullopt;
  const auto pad = static_cast<unsigned char>(padded.back());
  if (pad == 0 || pad > 16) return std::nullopt;
  for (size_t i = padded.size() - pad; i < padded.size(); ++i) {
    if (static_cast<unsigned char>(padded[i]) != pad) return std::nullopt;
  }
  return std::string(padded.substr(0, padded.size() - pad));
}

bool IsStrictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i + pad < text.size(); ++i) {
    if (Sextet(text[i]) < 0) return false;
  }
  return true;
}

std::string SmallBase64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                       (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> SmallBase64Decode(std::string_view text) {
  if (!IsStrictBase64(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int s = Sextet(text[i + k]);
      if (s < 0) {
        ++pads;
        v <<= 6;
      } else {
        v = (v << 6) | static_cast<uint32_t>(s);
      }
    }
    out.push_back(static_cast<char>(v >> 16));
    if (pads < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

}  // namespace tovu::crypto_internal

/*
 * Thin wrappers over the common crypto and text helpers, plus OpenSSL random bytes, covering the
 * hashing, GBK conversion, sign-in sealing, random tokens and HTML escaping that the service uses.
 */
#include "service/codec.h"

#include <openssl/rand.h>

#include "common/crypto.h"
#include "common/text.h"

namespace tovu::service {

std::string Md5Hex(const std::string& bytes) { return tovu::Md5Hex(bytes); }

std::optional<std::string> GbkToUtf8(const std::string& gbk) {
  bool complete = false;
  std::u16string wide = tovu::GbkToUtf16(gbk, tovu::GbkMode::kReplace, &complete);
  // Replacement output is thrown away: if the conversion reports it was not complete, the result
  // is nullopt.
  if (!complete) return std::nullopt;
  return tovu::Utf16ToUtf8(wide);
}

std::string Utf8ToGbk(const std::string& utf8) {
  return tovu::Utf16ToGbk(tovu::Utf8ToUtf16(utf8));
}

std::string SealLoginResult(const std::string& key16, const std::string& text) {
  std::optional<std::string> sealed = tovu::Aes128EcbEncrypt(text, key16);
  // A failed encryption yields an empty string rather than an error.
  return sealed ? tovu::Base64Encode(*sealed) : std::string();
}

std::string RandomToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high nibble comes first: byte 0xa7 becomes "a7".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string RandomDigits(size_t count) {
  std::string out;
  while (out.size() < count) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    // 250 of the 256 byte values map evenly onto ten digits.
    for (unsigned char b : bytes)
      if (b < 250 && out.size() < count) out += static_cast<char>('0' + b % 10);
  }
  return out;
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tovu::service

#include "common/crypto.h"

#include <glib.h>
#include <openssl/evp.h>

#include <memory>

namespace tovu {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::optional<std::string> AesEcb(std::string_view in, std::string_view key,
                                  bool encrypt) {
  if (key.size() != 16) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr,
                        encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1,
                       reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    return std::nullopt;
  }
  out.resize(n1 + n2);
  return out;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::optional<std::string> Aes128EcbEncrypt(std::string_view plain,
                                            std::string_view key) {
  return AesEcb(plain, key, true);
}

std::optional<std::string> Aes128EcbDecrypt(std::string_view cipher,
                                            std::string_view key) {
  if (cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
  return AesEcb(cipher, key, false);
}

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) !=
      1) {
    return std::string();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  gchar* text = g_base64_encode(
      reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // GLib's decoder skips whatever it does not know, so validate first.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') {
    ++pad;
  }
  for (size_t i = 0; i + pad < text.size(); ++i) {
    if (!IsBase64Char(text[i])) return std::nullopt;
  }
  if (text.empty()) return std::string();
  const std::string copy(text);
  gsize len = 0;
  guchar* data = g_base64_decode(copy.c_str(), &len);
  std::string out(reinterpret_cast<const char*>(data), len);
  g_free(data);
  return out;
}

// Corrected Block TEA as published by its authors, one routine per direction.
#define TOVU_XXTEA_MX \
  (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z)))

void XxteaEncryptWords(std::vector<uint32_t>& v,
                       const std::array<uint32_t, 4>& k) {
  const size_t n = v.size();
  if (n < 2) return;
  uint32_t rounds = 6 + 52 / static_cast<uint32_t>(n);
  uint32_t sum = 0, y, z = v[n - 1];
  while (rounds-- > 0) {
    sum += kDelta;
    const uint32_t e = (sum >> 2) & 3;
    size_t p;
    for (p = 0; p < n - 1; ++p) {
      y = v[p + 1];
      z = v[p] += TOVU_XXTEA_MX;
    }
    y = v[0];
    z = v[n - 1] += TOVU_XXTEA_MX;
  }
}

void XxteaDecryptWords(std::vector<uint32_t>& v,
                       const std::array<uint32_t, 4>& k) {
  const size_t n = v.size();
  if (n < 2) return;
  const uint32_t rounds = 6 + 52 / static_cast<uint32_t>(n);
  uint32_t sum = rounds * kDelta, y = v[0], z;
  while (sum != 0) {
    const uint32_t e = (sum >> 2) & 3;
    size_t p;
    for (p = n - 1; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= TOVU_XXTEA_MX;
    }
    z = v[n - 1];
    y = v[0] -= TOVU_XXTEA_MX;
    sum -= kDelta;
  }
}
#undef TOVU_XXTEA_MX

std::array<uint32_t, 4> XxteaKeyFromText(std::string_view key_text) {
  const size_t zero = key_text.find('\0');
  if (zero != std::string_view::npos) key_text = key_text.substr(0, zero);
  unsigned char bytes[16] = {};
  for (size_t i = 0; i < key_text.size() && i < 16; ++i) {
    bytes[i] = static_cast<unsigned char>(key_text[i]);
  }
  std::array<uint32_t, 4> key{};
  for (int w = 0; w < 4; ++w) {
    key[w] = bytes[4 * w] | (bytes[4 * w + 1] << 8) |
             (bytes[4 * w + 2] << 16) | (uint32_t{bytes[4 * w + 3]} << 24);
  }
  return key;
}

std::string XxteaEncryptBytes(std::string_view plain,
                              const std::array<uint32_t, 4>& key) {
  const size_t data_words = (plain.size() + 3) / 4;
  std::vector<uint32_t> v(data_words + 1, 0);
  for (size_t i = 0; i < plain.size(); ++i) {
    v[i / 4] |= uint32_t{static_cast<unsigned char>(plain[i])} << (8 * (i % 4));
  }
  v[data_words] = static_cast<uint32_t>(plain.size());
  XxteaEncryptWords(v, key);
  std::string out(v.size() * 4, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>((v[i / 4] >> (8 * (i % 4))) & 0xFF);
  }
  return out;
}

std::optional<std::string> XxteaDecryptBytes(
    std::string_view cipher, const std::array<uint32_t, 4>& key) {
  if (cipher.empty() || cipher.size() % 4 != 0) return std::nullopt;
  std::vector<uint32_t> v(cipher.size() / 4, 0);
  for (size_t i = 0; i < cipher.size(); ++i) {
    v[i / 4] |= uint32_t{static_cast<unsigned char>(cipher[i])}
                << (8 * (i % 4));
  }
  XxteaDecryptWords(v, key);
  const size_t len = v.back();
  const size_t room = (v.size() - 1) * 4;
  if (len > room || len + 4 <= room) return std::nullopt;
  std::string out(len, '\0');
  for (size_t i = 0; i < len; ++i) {
    out[i] = static_cast<char>((v[i / 4] >> (8 * (i % 4))) & 0xFF);
  }
  return out;
}

}  // namespace tovu

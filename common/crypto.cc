/*
 * AES-128 in ECB mode with PKCS#7 padding, MD5 and SHA-256 as lowercase hex, and XXTEA, all built
 * on crypto_internal helpers. Sha256 streams data into an internal context: Update any number of
 * times, then FinishHex once. XXTEA works on 32-bit words; the byte functions pack bytes
 * little-endian and add a final word holding the plain length, which decryption checks before
 * cutting the output.
 */
#include "common/crypto.h"

#include "common/crypto_internal.h"

#include <filesystem>
#include <fstream>

namespace tovu {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

}  // namespace

std::optional<std::string> Aes128EcbEncrypt(std::string_view plain,
                                            std::string_view key) {
  // The key must be exactly 16 bytes; padding always adds bytes, so even an empty plain text gives
  // one block.
  if (key.size() != 16) return std::nullopt;
  return crypto_internal::AesEcbBlocks(crypto_internal::Pkcs7Pad(plain), key, true);
}

std::optional<std::string> Aes128EcbDecrypt(std::string_view cipher,
                                            std::string_view key) {
  // Ciphertext must be a non-empty whole number of 16-byte blocks before decryption and unpadding
  // are attempted.
  if (key.size() != 16 || cipher.empty() || cipher.size() % 16 != 0) return std::nullopt;
  std::optional<std::string> padded = crypto_internal::AesEcbBlocks(cipher, key, false);
  if (!padded) return std::nullopt;
  return crypto_internal::Pkcs7Unpad(*padded);
}

namespace crypto_internal {

// Two lowercase digits per byte, high nibble first: 0xA5 gives "a5".
std::string HexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace crypto_internal

std::string Md5Hex(std::string_view data) {
  return crypto_internal::HexOf(crypto_internal::Md5Digest(data));
}

struct Sha256::State {
  void* context = nullptr;
  bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = crypto_internal::Sha256Begin();
  // A context that fails to start marks the hash failed, and FinishHex then returns an empty
  // string.
  state_->failed = state_->context == nullptr;
}

Sha256::~Sha256() {
  if (state_->context) crypto_internal::Sha256Free(state_->context);
}

void Sha256::Update(std::string_view bytes) {
  // Once failed, the hash stays failed and later data is ignored.
  if (state_->failed || bytes.empty()) return;
  if (!crypto_internal::Sha256Add(state_->context, bytes)) state_->failed = true;
}

std::string Sha256::FinishHex() {
  if (!state_->context) return std::string();
  std::string digest = crypto_internal::Sha256End(state_->context);
  // Nulled so a second FinishHex returns empty and the destructor does not free the context again.
  state_->context = nullptr;
  if (state_->failed || digest.size() != 32) return std::string();
  return crypto_internal::HexOf(digest);
}

std::string Sha256Hex(std::string_view data) {
  Sha256 hash;
  hash.Update(data);
  return hash.FinishHex();
}

std::optional<std::string> Sha256FileHex(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  // Reads 64 KiB at a time; gcount covers the short last read, and end of file ends the loop
  // without setting bad.
  std::string buffer(1 << 16, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.Update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) return std::nullopt;
  std::string hex = hash.FinishHex();
  if (hex.empty()) return std::nullopt;
  return hex;
}

bool IsSha256Hex(std::string_view text) {
  // Exactly 64 hex digits, in either case.
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Corrected Block TEA as published by its authors, one routine per direction.
#define TOVU_XXTEA_MX \
  (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z)))

void XxteaEncryptWords(std::vector<uint32_t>& v,
                       const std::array<uint32_t, 4>& k) {
  const size_t n = v.size();
  // Fewer than two words are left unchanged. The round count falls with length: 2 words give 6 +
  // 26 = 32 rounds, 10 words give 11.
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
  // sum starts at the encryption's final value and steps back to zero, undoing the rounds in
  // reverse.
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

// The text is cut at its first NUL and at 16 bytes, zero-filled, and packed as little-endian
// words: "ab" gives key[0] = 0x6261 and zeros elsewhere.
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
  // A 5-byte input fills 2 data words plus the length word: 3 words, 12 output bytes.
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
  // Ciphertext must be whole 32-bit words.
  if (cipher.empty() || cipher.size() % 4 != 0) return std::nullopt;
  std::vector<uint32_t> v(cipher.size() / 4, 0);
  for (size_t i = 0; i < cipher.size(); ++i) {
    v[i / 4] |= uint32_t{static_cast<unsigned char>(cipher[i])}
                << (8 * (i % 4));
  }
  XxteaDecryptWords(v, key);
  const size_t len = v.back();
  const size_t room = (v.size() - 1) * 4;
  // The stored length must fit the data words and leave less than one word unused: with 3 words
  // the room is 8, so only lengths 5 to 8 pass.
  if (len > room || len + 4 <= room) return std::nullopt;
  std::string out(len, '\0');
  for (size_t i = 0; i < len; ++i) {
    out[i] = static_cast<char>((v[i / 4] >> (8 * (i % 4))) & 0xFF);
  }
  return out;
}

}  // namespace tovu

// Published algorithms the suite uses: AES-128 (ECB, PKCS#7), MD5, SHA-256,
// Base64 and XXTEA in the byte-oriented form.
//
// Contract: pure functions, thread-safe, no exceptions. Byte strings are
// std::string holding raw bytes. Failures are empty optionals, never partial
// output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu {

// AES-128 in ECB mode with PKCS#7 padding (1..16 bytes; a whole block when the
// input is already aligned). |key| must be exactly 16 bytes, else nullopt.
std::optional<std::string> Aes128EcbEncrypt(std::string_view plain,
                                            std::string_view key);

// Inverse of the above. Refuses a key that is not 16 bytes, a cipher text
// that is empty or not a multiple of 16 bytes, and bad padding.
std::optional<std::string> Aes128EcbDecrypt(std::string_view cipher,
                                            std::string_view key);

// MD5 digest of |data| as 32 lower-case hexadecimal characters.
std::string Md5Hex(std::string_view data);

// Incremental SHA-256 (packages are hashed while they are read). One object
// per digest, used by one thread at a time; FinishHex ends it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // 64 lower-case hexadecimal characters; empty when the backend failed.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string Sha256Hex(std::string_view data);

// The SHA-256 of a file's bytes (UTF-8 path); nullopt when it cannot be read.
std::optional<std::string> Sha256FileHex(const std::string& path);

// Whether |text| is a SHA-256 written as 64 hexadecimal characters (either
// case).
bool IsSha256Hex(std::string_view text);

// Standard Base64 ("A-Za-z0-9+/" with "=" padding), no line breaks.
std::string Base64Encode(std::string_view bytes);

// Strict decoding: the length must be a multiple of 4, only the alphabet is
// allowed, and "=" only as the last one or two characters. Anything else
// (including white space) gives nullopt. The empty text decodes to "".
std::optional<std::string> Base64Decode(std::string_view text);

// XXTEA on 32-bit words (delta 0x9E3779B9, 6 + 52/n rounds). Arrays of fewer
// than two words are left as they are.
void XxteaEncryptWords(std::vector<uint32_t>& words,
                       const std::array<uint32_t, 4>& key);
void XxteaDecryptWords(std::vector<uint32_t>& words,
                       const std::array<uint32_t, 4>& key);

// Key of the byte form: |key_text| up to its first zero byte, cut or padded
// with zeros to 16 bytes, read as four little-endian words.
std::array<uint32_t, 4> XxteaKeyFromText(std::string_view key_text);

// Byte form: |plain| packed little-endian into words (last word zero
// padded), its byte length appended as one more word, the words encrypted
// and written back little-endian (4 * n bytes).
std::string XxteaEncryptBytes(std::string_view plain,
                              const std::array<uint32_t, 4>& key);

// Inverse of XxteaEncryptBytes; nullopt when the input is not a whole number
// of words or the stored length does not fit the data words.
std::optional<std::string> XxteaDecryptBytes(
    std::string_view cipher, const std::array<uint32_t, 4>& key);

}  // namespace tovu

// Pieces of common/crypto shared by every platform's backend (internal to
// common/): PKCS#7 padding and a small strict Base64. The backends only add
// raw AES-128 block work and MD5 (OpenSSL here, BCrypt on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovu::crypto_internal {

// Appends 1..16 bytes of PKCS#7 padding (a whole block when aligned).
std::string Pkcs7Pad(std::string_view plain);

// Removes PKCS#7 padding; nullopt when the input is empty, not whole blocks
// or the padding bytes are inconsistent.
std::optional<std::string> Pkcs7Unpad(std::string_view padded);

// Whether |text| is strict Base64: a multiple of 4 characters of the
// standard alphabet, "=" only as the last one or two.
bool IsStrictBase64(std::string_view text);

// Standard Base64 without line breaks, and its strict inverse.
std::string SmallBase64Encode(std::string_view bytes);
std::optional<std::string> SmallBase64Decode(std::string_view text);

// Raw AES-128-ECB over whole blocks, no padding; |key| is 16 bytes.
// Provided by the platform's backend.
std::optional<std::string> AesEcbBlocks(std::string_view in, std::string_view key, bool encrypt);

// The 16-byte MD5 digest; empty on failure. Provided by the backend.
std::string Md5Digest(std::string_view data);

// Incremental SHA-256 of the backend: a context made by Sha256Begin (null on
// failure), fed by Sha256Add, ended and freed by Sha256End (the 32-byte
// digest, empty on failure). Sha256Free frees a context that was not ended.
void* Sha256Begin();
bool Sha256Add(void* context, std::string_view bytes);
std::string Sha256End(void* context);
void Sha256Free(void* context);

// Lower-case hexadecimal of raw bytes.
std::string HexOf(std::string_view bytes);

}  // namespace tovu::crypto_internal

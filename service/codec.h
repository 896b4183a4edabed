// The few encodings the service speaks with the suite's programs.
//
// Thread: pure functions, called from any request thread at once.
#pragma once

#include <optional>
#include <string>

namespace tovu::service {

std::string Md5Hex(const std::string& bytes);
// GBK (code page 936) to UTF-8; nullopt when the bytes are not valid GBK.
std::optional<std::string> GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);
// Base64(AES-128-ECB(key, PKCS#7(text))): the sign-in result format.
std::string SealLoginResult(const std::string& key16, const std::string& text);
// 32 random lower-case hex digits (empty if the random source fails).
std::string RandomToken();
// |count| random decimal digits, uniformly drawn (empty on failure).
std::string RandomDigits(size_t count);
// Escapes text for HTML element content and attribute values.
std::string HtmlEscape(const std::string& text);

}  // namespace tovu::service

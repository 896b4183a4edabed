// What the web service writes to its request log.
//
// Thread: pure functions, callable from any request thread.
#pragma once

#include <string>
#include <string_view>

namespace tovu::service {

// Escapes every byte below 0x20, 0x7f and the backslash as \xNN (\\ for the
// backslash), so a logged value can never start a new line or move the
// terminal's cursor. Other bytes, UTF-8 included, pass unchanged.
std::string EscapeForLog(std::string_view value);

// The path as the log shows it: the secret part of addresses that carry a
// sign-in ticket or a machine number replaced by "<redacted>", then escaped. Query strings are
// never logged: they carry session tokens and passwords.
std::string LoggedPath(std::string_view path);

// Cuts |text| to at most |max_chars| UTF-8 characters, never inside one;
// bytes that do not form a character end the text.
std::string Utf8Prefix(std::string_view text, size_t max_chars);

}  // namespace tovu::service

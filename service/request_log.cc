#include "service/request_log.h"

namespace tovu::service {

std::string EscapeForLog(std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string LoggedPath(std::string_view path) {
  // Addresses whose last segment is a sign-in ticket or a machine number:
  // whoever reads the log must not be able to confirm, collect or start a
  // sign-in with it (the machine number alone names the account).
  static constexpr std::string_view kTicketPrefixes[] = {"/oauth/confirm/", "/oauth/poll/",
                                                         "/oauth/goto/tovu/tovu/"};
  for (std::string_view prefix : kTicketPrefixes) {
    if (path.substr(0, prefix.size()) == prefix)
      return EscapeForLog(prefix) + "<redacted>";
  }
  return EscapeForLog(path);
}

std::string Utf8Prefix(std::string_view text, size_t max_chars) {
  size_t pos = 0;
  for (size_t chars = 0; chars < max_chars && pos < text.size(); ++chars) {
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (len == 0 || pos + len > text.size()) break;
    bool whole = true;
    for (size_t i = 1; i < len; ++i)
      if ((static_cast<unsigned char>(text[pos + i]) & 0xc0) != 0x80) whole = false;
    if (!whole) break;
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace tovu::service

// Parsing JSON that comes from outside (the web service, pages, files).
//
// jsoncpp reports some inputs (nesting beyond its stack limit, among others)
// by throwing; nothing of the suite may throw across its boundaries, and an
// outside text must never end a program. Header-only: only the programs and
// libraries that read JSON link jsoncpp.
#pragma once

#include <json/json.h>

#include <exception>
#include <memory>
#include <string_view>

namespace tovu {

// Parses |text| into |out|. False for text that is not JSON (empty text
// included), that nests deeper than |max_depth| or that the parser gives up
// on in any other way. |allow_comments| accepts // and /* */ comments;
// |strict_end| refuses text after the value (whitespace aside).
inline bool ParseJsonText(std::string_view text, Json::Value* out, bool allow_comments = false,
                          int max_depth = 256, bool strict_end = false) {
  if (text.empty()) return false;
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = max_depth;
  builder["failIfExtra"] = strict_end;
  builder["allowComments"] = allow_comments;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tovu

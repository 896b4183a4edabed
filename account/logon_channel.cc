/*
 * Converts LogonMessage values to and from compact JSON objects. Both directions share the kTypes
 * table, which maps each Kind to its "type" string. Encoding writes only the fields that kind
 * carries. Decoding reads them back through Fields, which marks the whole message bad when any
 * field is missing or mistyped, and returns nullopt for anything it cannot fully read.
 */
#include "account/logon_channel.h"

#include <json/json.h>

#include <utility>

#include "common/json_text.h"
#include "common/text.h"

namespace tovu::account {
namespace {

using Kind = LogonMessage::Kind;

// This is the only mapping between kinds and type names. A kind left out of it would be encoded
// without a "type" and could never be decoded.
constexpr std::pair<Kind, const char*> kTypes[] = {
    {Kind::kStart, "start"},
    {Kind::kTakeOver, "take_over"},
    {Kind::kQuit, "quit"},
    {Kind::kOpen, "open"},
    {Kind::kTrace, "trace"},
    {Kind::kSignedIn, "signed_in"},
    {Kind::kEvent, "event"},
    {Kind::kCustomerService, "customer_service"},
    {Kind::kReplaced, "replaced"},
    {Kind::kResult, "result"},
};

// Reads the fields of one message; every getter fails the whole message
// when its field is missing or of another type.
class Fields {
 public:
  // Fields keeps a reference to the parsed document, so it must not outlive the Json::Value it
  // reads.
  explicit Fields(const Json::Value& root) : root_(root) {}
  bool ok() const { return ok_; }

  std::string Text(const char* name) {
    const Json::Value& v = root_[name];
    // A missing member reads as null, which is not a string, so a missing field and a mistyped one
    // fail alike. An empty string is accepted.
    if (!v.isString()) ok_ = false;
    return v.isString() ? v.asString() : std::string();
  }
  std::u16string Text16(const char* name) { return Utf8ToUtf16(Text(name)); }
  bool Flag(const char* name) {
    const Json::Value& v = root_[name];
    // A missing flag fails the message rather than defaulting to false. The false returned in that
    // case is thrown away once ok() is checked.
    if (!v.isBool()) ok_ = false;
    return v.isBool() && v.asBool();
  }
  std::uint32_t Window(const char* name) {
    const Json::Value& v = root_[name];
    // Only integers from 0 to 0xFFFFFFFF pass, so the cast to 32 bits cannot truncate. For
    // example, 4294967295 is kept, while 4294967296 or -1 fails.
    if (!v.isIntegral() || v.asInt64() < 0 || v.asInt64() > 0xFFFFFFFFll) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint32_t>(v.asInt64());
  }

 private:
  const Json::Value& root_;
  bool ok_ = true;
};

}  // namespace

// Builds the "type" from kTypes plus the fields of m.kind. With empty indentation the writer
// produces compact text.
std::string EncodeLogonMessage(const LogonMessage& m) {
  Json::Value root(Json::objectValue);
  for (const auto& [kind, name] : kTypes) {
    if (kind == m.kind) root["type"] = name;
  }
  switch (m.kind) {
    case Kind::kStart: {
      const LogonStart& s = m.start;
      root["account_host"] = s.account_host;
      root["machine_number"] = s.machine_number;
      root["processor_id"] = s.processor_id;
      root["login_page_key"] = s.login_page_key;
      root["ca_file"] = s.ca_file;
      root["allow_plain_http"] = s.allow_plain_http;
      root["install_folder"] = s.install_folder;
      // Handles are written as unsigned 64-bit numbers. The decoder accepts only values that fit
      // in 32 bits.
      root["host_window"] = Json::UInt64{s.host_window};
      root["event_id"] = Utf16ToUtf8(s.event_id);
      break;
    }
    case Kind::kTakeOver:
      root["window"] = Json::UInt64{m.window};
      root["event_id"] = Utf16ToUtf8(m.event_id);
      break;
    case Kind::kOpen:
    case Kind::kReplaced:
      root["window"] = Json::UInt64{m.window};
      break;
    case Kind::kTrace:
      root["text"] = m.text;
      break;
    case Kind::kSignedIn:
      root["jwt"] = m.session.jwt;
      root["user_id"] = m.session.user_id;
      break;
    case Kind::kEvent:
      root["source_id"] = Utf16ToUtf8(m.source_id);
      root["event_id"] = Utf16ToUtf8(m.event_id);
      break;
    case Kind::kResult:
      root["result"] = m.result;
      break;
    case Kind::kQuit:
    case Kind::kCustomerService:
      break;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

std::optional<LogonMessage> DecodeLogonMessage(const std::string& text) {
  Json::Value root;
  // Anything that is not an object with a string "type" is rejected before any field is read.
  if (!ParseJsonText(text, &root, false, 8, true) || !root.isObject() || !root["type"].isString())
    return std::nullopt;
  LogonMessage m;
  bool known = false;
  // The loop always runs to the end of the table. Because the names are distinct, at most one
  // entry can match.
  for (const auto& [kind, name] : kTypes) {
    if (root["type"].asString() == name) {
      m.kind = kind;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  // Every getter runs even after an earlier one has failed. The single ok() check at the end
  // decides the outcome.
  Fields f(root);
  switch (m.kind) {
    case Kind::kStart: {
      LogonStart& s = m.start;
      s.account_host = f.Text("account_host");
      s.machine_number = f.Text("machine_number");
      s.processor_id = f.Text("processor_id");
      s.login_page_key = f.Text("login_page_key");
      s.ca_file = f.Text("ca_file");
      s.allow_plain_http = f.Flag("allow_plain_http");
      s.install_folder = f.Text("install_folder");
      s.host_window = f.Window("host_window");
      s.event_id = f.Text16("event_id");
      break;
    }
    case Kind::kTakeOver:
      m.window = f.Window("window");
      m.event_id = f.Text16("event_id");
      break;
    case Kind::kOpen:
    case Kind::kReplaced:
      m.window = f.Window("window");
      break;
    case Kind::kTrace:
      m.text = f.Text("text");
      break;
    case Kind::kSignedIn:
      m.session.jwt = f.Text("jwt");
      m.session.user_id = f.Text("user_id");
      break;
    case Kind::kEvent:
      m.source_id = f.Text16("source_id");
      m.event_id = f.Text16("event_id");
      break;
    case Kind::kResult: {
      const Json::Value& r = root["result"];
      // The result is read directly rather than through Fields and must be an integer from -1 to
      // 1. For example, 2 or 0.5 is refused.
      if (!r.isIntegral() || r.asInt64() < -1 || r.asInt64() > 1) return std::nullopt;
      m.result = static_cast<int>(r.asInt64());
      break;
    }
    case Kind::kQuit:
    case Kind::kCustomerService:
      break;
  }
  // Kinds without fields, such as "quit", reach this point having read nothing. Extra members in
  // the object are ignored. Kinds from either direction are accepted, and from_program() tells
  // them apart.
  if (!f.ok()) return std::nullopt;
  return m;
}

}  // namespace tovu::account

#include "stats/report.h"

#include <cstdio>

#include "common/crypto.h"
#include "common/text.h"

namespace tovu::stats {
namespace {

constexpr size_t kEventIdBytes = 99;

std::u16string JsonEscape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out += u'\\';
      out += c;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
    } else {
      out += c;
    }
  }
  return out;
}

std::string Field(std::u16string_view value) {
  return Utf16ToGbk(JsonEscape(value));
}

}  // namespace

std::string BuildReportBody(const ReportValues& v) {
  std::string body = "{\"appId\":\"tovu\",\"srpx\":\"\",\"osver\":\"" + Field(v.os_label) +
                     "\",\"mac\":\"" + Field(v.machine_number) + "\",\"appname\":\"" +
                     Field(v.package_name) + "\",\"pos\":\"" + Field(v.pos) + "\",\"bdvid\":\"" +
                     Field(v.bdvid) + "\",\"setupname\":\"" + Field(v.setupname) + "\",";
  body += "\"appver\":\"" + Field(v.hub_version) + "\",\"sdkver\":\"\",\"actype\":\"" +
          Field(v.action_type) + "\"";
  if (EqualsIgnoreAsciiCase(v.action_type, u"ads")) {
    std::u16string id;
    for (char16_t c : v.source_id)
      if (c != u'_') id += c;
    body += ",\"adsdata\":[{\"id\":\"" + Field(id) + "\",\"wlid\":\"" + Field(v.event_id) +
            "\",\"clicktype\":\"" + std::to_string(v.click_type) + "\"}]";
  }
  body += "}";
  return body;
}

std::string BuildFormPayload(const std::string& body_gbk, const std::u16string& machine_number,
                             int64_t report_time, const std::string& salt) {
  const std::string time = std::to_string(report_time);
  return "data=" + FormEncode(body_gbk) + "&sign=" +
         Md5Hex(Utf16ToGbk(machine_number) + time + salt) + "&time=" + time;
}

std::u16string FitEventId(std::u16string_view event_id) {
  std::u16string out;
  size_t bytes = 0;
  for (size_t i = 0; i < event_id.size(); ++i) {
    // A surrogate pair is one character.
    size_t n = (event_id[i] >= 0xD800 && event_id[i] <= 0xDBFF && i + 1 < event_id.size()) ? 2 : 1;
    std::u16string_view ch = event_id.substr(i, n);
    size_t len = Utf16ToGbk(ch).size();
    if (len == 0 && !ch.empty()) break;  // GBK cannot hold it: the id ends here
    if (bytes + len > kEventIdBytes) break;
    bytes += len;
    out += ch;
    i += n - 1;
  }
  return out;
}

}  // namespace tovu::stats

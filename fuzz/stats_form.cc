// The statistics form: a usage event's values (from a tool's command line
// and the page) assembled into the JSON body, converted to GBK and
// form-encoded with its signature.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json_text.h"
#include "common/text.h"
#include "stats/report.h"

using namespace tovu;

namespace {

std::u16string Text16(FuzzedDataProvider& in) {
  const std::string bytes = in.ConsumeRandomLengthString(64);
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The service's reading of a form value.
std::string FormDecode(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out += ' ';
    } else if (value[i] == '%') {
      if (i + 2 >= value.size()) std::abort();
      const int hi = Hex(value[i + 1]), lo = Hex(value[i + 2]);
      if (hi < 0 || lo < 0) std::abort();
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  stats::ReportValues v;
  v.click_type = in.ConsumeIntegral<int>();
  v.action_type = in.ConsumeBool() ? u"ads" : Text16(in);
  for (std::u16string* field : {&v.os_label, &v.machine_number, &v.package_name, &v.pos, &v.bdvid,
                                &v.setupname, &v.hub_version, &v.source_id}) {
    *field = Text16(in);
  }
  v.event_id = stats::FitEventId(Text16(in));
  if (Utf16ToGbk(v.event_id).size() > 99) std::abort();

  // Whatever the values hold, the body stays one JSON object.
  const std::string body = stats::BuildReportBody(v);
  Json::Value parsed;
  if (!ParseJsonText(Utf16ToUtf8(GbkToUtf16(body)), &parsed) || !parsed.isObject()) std::abort();

  // The form carries the body unchanged, and its separators only where the
  // form puts them.
  const std::string form = stats::BuildFormPayload(body, v.machine_number, 1700000000, "salt");
  const size_t sign = form.find("&sign=");
  if (form.rfind("data=", 0) != 0 || sign == std::string::npos) std::abort();
  const std::string value = form.substr(5, sign - 5);
  if (value.find_first_of("&=") != std::string::npos || FormDecode(value) != body) std::abort();
  return 0;
}

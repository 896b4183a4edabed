// Assembly of one usage event: the JSON body (GBK), the signature and the
// form payload posted to the statistics service. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>

namespace tovu::stats {

// Values of one report, as UTF-16 text (the body is converted to GBK).
struct ReportValues {
  std::u16string os_label;
  std::u16string machine_number;
  std::u16string package_name;
  std::u16string pos;
  std::u16string bdvid;
  std::u16string setupname;
  std::u16string hub_version;
  std::u16string action_type;
  std::u16string source_id;
  std::u16string event_id;
  int click_type = 0;
};

// The request body, one line, keys in the service's order. "adsdata" is
// added when the action type is "ads" in any letter case (the source id then
// loses every "_"). Values are JSON-escaped before the conversion to GBK, so
// a quote or backslash in a value keeps the document valid.
std::string BuildReportBody(const ReportValues& values);

// "data=" + form-encoded body + "&sign=" + MD5(machine number (GBK) + time +
// salt) + "&time=" + time.
std::string BuildFormPayload(const std::string& body_gbk, const std::u16string& machine_number,
                             int64_t report_time, const std::string& salt);

// The event id cut so that its GBK form fits 99 bytes, never in the middle of
// a character.
std::u16string FitEventId(std::u16string_view event_id);

}  // namespace tovu::stats

/*
 * Computes the main window's DPI-derived zoom and minimum size, and throttles DPI changes using
 * the tracker's last-change time. Converts window lengths back to 96-DPI units. Reads the
 * fixed-layout login record into UTF-8 fields, writes the compact user JSON, and checks that a
 * sign-in text is a plain decimal id.
 */
#include "hub/core/main_wnd_rules.h"

#include <json/json.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/text.h"

namespace tovu::hub {

DpiSizes SizesForDpi(int dpi, int base_dpi) {
  DpiSizes sizes;
  sizes.scale = static_cast<double>(dpi) / base_dpi;
  // lround rounds halves away from zero: at 144 DPI the scale is 1.5, so 912 becomes 1368 and 720
  // becomes 1080.
  sizes.min_width = static_cast<int>(std::lround(kMinWidth * sizes.scale));
  sizes.min_height = static_cast<int>(std::lround(kMinHeight * sizes.scale));
  return sizes;
}

std::optional<DpiSizes> DpiTracker::Change(int new_dpi, int64_t now_ms) {
  // A last_change_ms_ of -1 means no change has been handled yet, so the first call always passes.
  // The throttle is checked before the DPI, and a rejected non-positive DPI leaves the timer
  // untouched.
  if (last_change_ms_ >= 0 && now_ms - last_change_ms_ < kDpiThrottleMs) return std::nullopt;
  if (new_dpi <= 0) return std::nullopt;
  last_change_ms_ = now_ms;
  current_ = new_dpi;
  return SizesForDpi(new_dpi);
}

int To96Dpi(int pixels, double scale) {
  // A non-positive scale returns the pixels unchanged. For example, 1081 at scale 1.5 is 720.67,
  // which rounds to 721.
  return scale > 0 ? static_cast<int>(std::lround(pixels / scale)) : pixels;
}

namespace {

std::string FieldText(const char* bytes, size_t size, size_t offset, size_t length) {
  if (offset >= size) return {};
  // The field is clamped to the bytes present, so a short record gives a truncated field, and with
  // no zero the text ends at the field's end.
  length = std::min(length, size - offset);
  const char* start = bytes + offset;
  const void* zero = std::memchr(start, 0, length);
  const size_t used = zero ? static_cast<const char*>(zero) - start : length;
  return Utf16ToUtf8(GbkToUtf16(std::string_view(start, used)));
}

}  // namespace

LoginRecord ParseLoginRecord(const void* record, size_t size) {
  LoginRecord out;
  if (!record) return out;
  const char* bytes = static_cast<const char*>(record);
  out.user_id = FieldText(bytes, size, 4, 20);
  out.details = FieldText(bytes, size, 24, 4096);
  return out;
}

std::string UserJson(std::string_view user_id) {
  Json::Value root(Json::objectValue);
  root["userId"] = std::string(user_id);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, root);
}

std::optional<int> TemplateIdOfLoginText(std::string_view text) {
  // The whole text is the id the request carried: digits only, in range.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Ten digits at most fit in long long, so only the int limit needs checking.
  if (value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace tovu::hub

// Decisions of the main window that need no window: DPI changes and the
// sizes they give, sizes reported to the page, the account service's login
// record and the user JSON handed to the page.
//
// Contract: pure functions and a small state object; thread-safe as far as
// the caller's objects are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::hub {

inline constexpr int kBaseDpi = 96;
inline constexpr int kMinWidth = 912;
inline constexpr int kMinHeight = 720;
inline constexpr int kDpiThrottleMs = 100;
inline constexpr int kMaximisedStartWidth = 1244;
inline constexpr int kMaximisedStartHeight = 720;
// Edge zones that resize the frameless window, at 96 DPI.
inline constexpr int kSizeBoxLeft = 4;
inline constexpr int kSizeBoxTop = 4;
inline constexpr int kSizeBoxRight = 6;
inline constexpr int kSizeBoxBottom = 6;

struct DpiSizes {
  double scale = 1.0;  // zoom factor of the page
  int min_width = kMinWidth;
  int min_height = kMinHeight;
  bool operator==(const DpiSizes&) const = default;
};

DpiSizes SizesForDpi(int dpi, int base_dpi = kBaseDpi);

// The main window's DPI: the current value and when it last changed.
class DpiTracker {
 public:
  int current() const { return current_; }
  double scale() const { return static_cast<double>(current_) / kBaseDpi; }
  void SetInitial(int dpi) { current_ = dpi > 0 ? dpi : kBaseDpi; }
  // A change within 100 ms of the last one handled is ignored (nullopt);
  // otherwise the new sizes. |now_ms| is a monotonic tick count.
  std::optional<DpiSizes> Change(int new_dpi, int64_t now_ms);

 private:
  int current_ = kBaseDpi;
  int64_t last_change_ms_ = -1;
};

// A window length in 96-DPI units ("winwh").
int To96Dpi(int pixels, double scale);

// The account summary record of Plexinfo's login callback: 4120 bytes, a
// 32-bit field, the user id at byte 4 (20 bytes) and the account details at
// byte 24 (4096 bytes), each zero-terminated GBK text.
inline constexpr size_t kLoginRecordSize = 4120;
struct LoginRecord {
  std::string user_id;  // UTF-8
  std::string details;  // UTF-8
};
// Reads the record; a text without its zero ends at its field's end.
LoginRecord ParseLoginRecord(const void* record, size_t size);

// {"userId":"<id>"} written compactly, with the id escaped.
std::string UserJson(std::string_view user_id);

// The template id of a sign-in completion's text. The account service
// hands back the request's text unchanged, so the whole text is the id:
// decimal digits only, within int; nullopt otherwise.
std::optional<int> TemplateIdOfLoginText(std::string_view text);

}  // namespace tovu::hub

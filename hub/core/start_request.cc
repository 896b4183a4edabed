/*
 * Derives the hub's start decisions from parsed command-line switches: the start mode from "t",
 * the origin code from "f", and the StartRequest for the main window from "tray", "s", "d", "sfk"
 * and the tray keeper's values. The remaining functions map a later start's "d", the stored window
 * size and the countdown mode's command line.
 */
#include "hub/core/start_request.h"

#include <algorithm>

#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/tray_keeper.h"

namespace tovu::hub {

// These are exact comparisons, so "Restart" or "show" give the normal mode.
StartMode DecideStartMode(const CommandLineParams& params) {
  std::u16string t = params.Get(u"t");
  if (t == u"dispatch") return StartMode::kDispatch;
  if (t == u"regright") return StartMode::kRegisterMenu;
  if (t == u"animation") return StartMode::kCountdown;
  if (t == u"restart") return StartMode::kRestart;
  if (t == kTrayKeeperMode) return StartMode::kTrayKeeper;
  return StartMode::kNormal;
}

int OriginNumber(const CommandLineParams& params) {
  int f = ParseSwitchInt(params.Get(u"f"));
  // A missing, non-numeric or zero "f" gives 0 and so becomes 101.
  return f == 0 ? 101 : f;
}

std::u16string OriginCode(const CommandLineParams& params) {
  return EventId({OriginNumber(params)});
}

StartRequest MakeStartRequest(const CommandLineParams& params) {
  StartRequest request;
  if (params.Get(u"tray") == u"1") {
    request.show_main_window = false;
    request.origin_code = OriginCode(params);
  }
  std::u16string s = params.Get(u"s");
  std::u16string d = params.Get(u"d");
  // "s" takes precedence even when its key is unknown, and an unknown "s" also leaves origin_code
  // at "100".
  if (!s.empty()) {
    int code = CodeOfKey(s);
    if (code != kUnknownCode) {
      request.request_mode = kRequestSelect;
      request.request_code = code;
      request.origin_code = OriginCode(params);
    }
  } else if (!d.empty()) {
    int code = CodeOfKey(d);
    if (code != kUnknownCode) {
      request.request_mode = kRequestOpen;
      request.request_code = code;
    }
    // Unlike "s", an unknown "d" still sets the origin code: "-d=nothing -f=9" gives "  9".
    request.origin_code = OriginCode(params);
  }
  if (params.Get(u"sfk") == u"1") request.show_feedback = true;
  if (ComesBackFromTray(params)) {
    request.back_from_tray = true;
    const PageSpot spot = PageSpotOf(params);
    request.restore_view = spot.view;
    request.restore_scroll = spot.scroll;
  }
  return request;
}

OpenTarget ResolveOpenTarget(const std::u16string& d) {
  if (IsCategoryKey(d)) return {d, DefaultModuleOfCategory(d)};
  return {CategoryOfPackage(PackageOfModule(d)), d};
}

StartSize DecideStartSize(int width, int height, int max) {
  // A nonzero |max| or both sides zero maximises. Otherwise each side is raised on its own, so
  // 0x800 becomes 912x800.
  if (max != 0 || (width == 0 && height == 0)) return {true, 0, 0};
  return {false, std::max(width, kMinStartWidth), std::max(height, kMinStartHeight)};
}

std::u16string CountdownCommandLine(std::u16string text) {
  static constexpr std::u16string_view from = u"-t=animation";
  static constexpr std::u16string_view to = u"-tray=1";
  // The search resumes after the inserted text, so each "-t=animation" is replaced once and the
  // replacement is never scanned again.
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace tovu::hub

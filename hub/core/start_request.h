// Decisions the hub's entry point takes from its command line, kept free of
// processes and files so they can be checked case by case.
//
// Contract: pure functions; thread-safe; nothing throws.
#pragma once

#include <cstdint>
#include <string>

#include "hub/core/command_line.h"

namespace tovu::hub {

enum class StartMode { kNormal, kDispatch, kRegisterMenu, kCountdown, kRestart, kTrayKeeper };

// "t": "dispatch", "regright", "animation", "restart", "traykeeper" (the
// hub's own, tray_keeper.h); anything else is the normal mode.
StartMode DecideStartMode(const CommandLineParams& params);

// The origin number: "f" read as an integer, 101 when that gives 0.
int OriginNumber(const CommandLineParams& params);
// The origin code: OriginNumber() formatted with "%3d".
std::u16string OriginCode(const CommandLineParams& params);

// What a first instance asks its main window to do once the page is up.
struct StartRequest {
  std::u16string origin_code = u"100";
  uint8_t request_mode = 0;  // 0: select in the page, 1: open (install or start)
  int32_t request_code = -1; // catalogue code; -1: none
  bool show_main_window = true;
  bool show_feedback = false;
  // Back from the tray keeper (tray_keeper.h): the page returns to where it
  // was, and the start is no new start (no sign-in, no start event).
  bool back_from_tray = false;
  std::u16string restore_view;
  int restore_scroll = 0;
  bool operator==(const StartRequest&) const = default;
};
inline constexpr uint8_t kRequestSelect = 0;
inline constexpr uint8_t kRequestOpen = 1;

StartRequest MakeStartRequest(const CommandLineParams& params);

// A later start's "d": the category to select and the module to open.
// "d" a category key: that category and its default module; otherwise "d"
// is the module and the category is its package's category.
struct OpenTarget {
  std::u16string category;
  std::u16string module;
};
OpenTarget ResolveOpenTarget(const std::u16string& d);

// The main window's start size from exit.ini's StartSize values.
struct StartSize {
  bool maximised = false;
  int width = 0;
  int height = 0;
  bool operator==(const StartSize&) const = default;
};
inline constexpr int kMinStartWidth = 912;
inline constexpr int kMinStartHeight = 720;
StartSize DecideStartSize(int width, int height, int max);

// The countdown mode's command line for the real hub: every "-t=animation"
// becomes "-tray=1".
std::u16string CountdownCommandLine(std::u16string text);

}  // namespace tovu::hub

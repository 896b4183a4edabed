// The hub hidden in the tray, small.
//
// While the main window is hidden, its page, the engine and the toolkit's
// graphics stack cost some 80 MB although nothing shows. After the release
// grace period an idle hub hands its process over to the tray keeper: the
// same program file run again in place (same process id, so the instance
// lock, the guard and the services it started see the same hub) showing
// only the tray icon and answering for the main window. A click on the icon,
// the menu's first item or a later instance brings the full hub back the
// same way, told where the page was and what was asked meanwhile.
//
//   -t=traykeeper [-rv=<view>] -rs=<scroll>                 the keeper
//   -fromtray=1 [-rv=<view>] -rs=<scroll> [-s=|-d=] [-sfk=1] the hub back
//
// Contract: pure functions and a value type; thread-compatible; nothing
// throws.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hub/core/command_line.h"
#include "platform/msgwin/msgwin.h"

namespace tovu::hub {

inline constexpr char16_t kTrayKeeperMode[] = u"traykeeper";

// Where the page was when the hub went to the tray.
struct PageSpot {
  std::u16string view;  // the page's view name; only [A-Za-z0-9_-], else empty
  int scroll = 0;
  bool operator==(const PageSpot&) const = default;
};

// A view name fit to travel on a command line: letters, digits, "_" and
// "-", at most 64 characters; anything else gives an empty name.
std::u16string SafeViewName(std::u16string_view view);

// The keeper's arguments, one element each.
std::vector<std::string> TrayKeeperArguments(const PageSpot& spot);
// "rv" and "rs" of a keeper's or a returning hub's command line.
PageSpot PageSpotOf(const CommandLineParams& params);
// True for a hub started back from the tray ("fromtray" 1).
bool ComesBackFromTray(const CommandLineParams& params);

// The file in |runtime_folder| that carries the spot from a keeper that
// handed over to the later start taking its place.
std::string HandoverSpotFile(const std::string& runtime_folder);
// Writes |spot| there (replacing any earlier one). False when it cannot.
bool WriteHandoverSpot(const std::string& path, const PageSpot& spot);
// Reads and removes the spot; std::nullopt when there is none.
std::optional<PageSpot> TakeHandoverSpot(const std::string& path);
// The returning hub's arguments for a later start with |args| that took
// over from a keeper that left |spot|: "-fromtray=1", the spot, then |args|.
std::vector<std::string> TakeOverArguments(const PageSpot& spot,
                                           const std::vector<std::string>& args);

// What the keeper was asked while it stood in for the main window.
class KeeperRequests {
 public:
  // Records a message sent to the main window. True when the message asks
  // for the window (the hub comes back): a show that is no hide, a tray
  // click, the countdown's show, a category, an install or the feedback.
  bool Record(platform::UINT message, platform::WPARAM wparam, platform::LPARAM lparam);
  // The returning hub's arguments: the spot, then "-d=<module>" for an
  // install asked for, else "-s=<category>" for the last category chosen,
  // and "-sfk=1" for the feedback. A request replaces the spot's view.
  std::vector<std::string> HubArguments(const PageSpot& spot) const;

  // A later start takes the keeper's place (the keeper ends; nothing runs
  // again in its process).
  void RecordHandover() { handed_over_ = true; }
  bool handed_over() const { return handed_over_; }

 private:
  bool handed_over_ = false;
  int category_code_ = -1;
  int install_code_ = -1;
  bool feedback_ = false;
};

}  // namespace tovu::hub

/*
 * Builds and reads the command lines and the handover file that carry the page spot between the
 * hub and the tray keeper. It also records what the keeper is asked while it stands in for the
 * main window. Every view name passes through SafeViewName on the way out and on the way in, and
 * every scroll is clamped to zero or more. SpotArguments is the shared tail of the keeper's, the
 * taking-over start's and the returning hub's arguments. KeeperRequests::Record gathers requests,
 * and HubArguments turns them into the -d, -s and -sfk switches.
 */
#include "hub/core/tray_keeper.h"

#include <algorithm>
#include <cstdio>

#include "common/file_io.h"
#include "common/text.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_messages.h"
#include "platform/paths.h"

namespace tovu::hub {
namespace {

// Longer names give an empty view; the tests check this with 65 characters.
constexpr size_t kMaxViewChars = 64;
// The tray callback's lParam for a left click (the toolkit's button-up).
constexpr platform::LPARAM kLeftButtonUp = 0x0202;

// Forms "-name=value" with the value in UTF-8. No quoting is done here; joining the elements into
// one command line handles that.
std::string Switch(const char* name, const std::u16string& value) {
  return std::string("-") + name + "=" + Utf16ToUtf8(value);
}

// The view switch is left out when the name is empty or rejected, but -rs is always present. For
// example, the spot {"", -5} gives just "-rs=0".
std::vector<std::string> SpotArguments(const PageSpot& spot) {
  std::vector<std::string> args;
  if (const std::u16string view = SafeViewName(spot.view); !view.empty())
    args.push_back(Switch("rv", view));
  args.push_back("-rs=" + std::to_string(std::max(spot.scroll, 0)));
  return args;
}

}  // namespace

std::u16string SafeViewName(std::u16string_view view) {
  // Length is checked first, in UTF-16 units, so an overlong name is rejected without scanning it.
  if (view.size() > kMaxViewChars) return {};
  // Only ASCII letters, digits, "_" and "-" pass. Any other character, including a space, a quote
  // or a non-ASCII letter, empties the whole name.
  const bool safe = std::all_of(view.begin(), view.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-';
  });
  return safe ? std::u16string(view) : std::u16string();
}

std::vector<std::string> TrayKeeperArguments(const PageSpot& spot) {
  std::vector<std::string> args = {Switch("t", kTrayKeeperMode)};
  for (std::string& arg : SpotArguments(spot)) args.push_back(std::move(arg));
  return args;
}

PageSpot PageSpotOf(const CommandLineParams& params) {
  PageSpot spot;
  spot.view = SafeViewName(params.Get(u"rv"));
  spot.scroll = std::max(ParseSwitchInt(params.Get(u"rs")), 0);
  return spot;
}

std::string HandoverSpotFile(const std::string& runtime_folder) {
  return platform::JoinPath(runtime_folder, "Velmora_Center.spot");
}

bool WriteHandoverSpot(const std::string& path, const PageSpot& spot) {
  // The file has two lines, the view and then the scroll. The view is filtered again here, so the
  // reader gets the same name it would get from a command line.
  const std::string text =
      Utf16ToUtf8(SafeViewName(spot.view)) + "\n" + std::to_string(std::max(spot.scroll, 0)) + "\n";
  // Written with mode 0600: readable and writable by the owner only.
  return ReplaceFileContents(path, text, 0600);
}

std::optional<PageSpot> TakeHandoverSpot(const std::string& path) {
  std::string text;
  if (!ReadFileBytes(path, &text)) return std::nullopt;
  // The file is removed right after reading and before parsing, so even a malformed file is not
  // read a second time.
  std::remove(path.c_str());
  const size_t end_of_view = text.find('\n');
  // Without a newline there is no complete view line, so a file holding "no line end" gives
  // nullopt.
  if (end_of_view == std::string::npos) return std::nullopt;
  PageSpot spot;
  spot.view = SafeViewName(Utf8ToUtf16(text.substr(0, end_of_view)));
  std::string scroll = text.substr(end_of_view + 1);
  // Only the second line is the scroll, and anything after it is ignored. For example, "x
  // -t=restart\n-5\n" gives an empty view and scroll 0.
  if (const size_t end = scroll.find('\n'); end != std::string::npos) scroll.resize(end);
  spot.scroll = std::max(ParseSwitchInt(Utf8ToUtf16(scroll)), 0);
  return spot;
}

std::vector<std::string> TakeOverArguments(const PageSpot& spot,
                                           const std::vector<std::string>& args) {
  // "-fromtray=1" and the keeper's spot come first. The later start's own arguments follow with
  // any -fromtray, -rv and -rs dropped, so the returning hub sees only the keeper's spot.
  std::vector<std::string> out = {"-fromtray=1"};
  for (std::string& arg : SpotArguments(spot)) out.push_back(std::move(arg));
  // The spot is the keeper's to give, not the command line's.
  for (const std::string& arg : args) {
    const bool ours = arg.rfind("-fromtray=", 0) == 0 || arg.rfind("-rv=", 0) == 0 ||
                      arg.rfind("-rs=", 0) == 0;
    if (!ours) out.push_back(arg);
  }
  return out;
}

bool ComesBackFromTray(const CommandLineParams& params) {
  return params.Get(u"fromtray") == u"1";
}

bool KeeperRequests::Record(platform::UINT message, platform::WPARAM wparam,
                            platform::LPARAM lparam) {
  // Depending on the message, wparam carries the show command or a category or module code.
  const int code = static_cast<int>(wparam);
  switch (message) {
    case platform::kWmTovuShowWindow:
      return code != platform::kSwHide;
    case WM_TRAYCALLBACK:
      return lparam == kLeftButtonUp;
    case WM_SHOWMAINWND:
      return true;
    case WM_NAVLISTCHOSE:
      // A code with no key neither records anything nor brings the hub back. A later valid
      // category overwrites an earlier one.
      if (KeyOfCode(code).empty()) return false;
      category_code_ = code;
      return true;
    case WM_DOWNLOADMOUDLE:
      // Only an install request counts. Any other lparam, such as 3 in the tests, leaves the
      // keeper in place.
      if (lparam != kDownloadInstall || KeyOfCode(code).empty()) return false;
      install_code_ = code;
      return true;
    case WM_SHOWFANKUI:
      feedback_ = true;
      return true;
    default:
      return false;
  }
}

std::vector<std::string> KeeperRequests::HubArguments(const PageSpot& spot) const {
  PageSpot where = spot;
  // A recorded install or category clears the spot, so the hub opens where the request points. The
  // scroll still travels, as -rs=0.
  if (install_code_ >= 0 || category_code_ >= 0) where = {};
  std::vector<std::string> args = {"-fromtray=1"};
  for (std::string& arg : SpotArguments(where)) args.push_back(std::move(arg));
  // When both were recorded, the install wins over the category.
  if (install_code_ >= 0) {
    args.push_back(Switch("d", KeyOfCode(install_code_)));
  } else if (category_code_ >= 0) {
    args.push_back(Switch("s", KeyOfCode(category_code_)));
  }
  if (feedback_) args.push_back("-sfk=1");
  return args;
}

}  // namespace tovu::hub

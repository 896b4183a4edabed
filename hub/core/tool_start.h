// Starting tools from the main window: installed modules, the six capture
// modes (through Scrivo.dll), the picture of a finished capture, and the
// start after a package was installed.
//
//   tool event id  "%s%3d%3d": origin code, package code, statistics number
//   parameters     " -f=<event id>" (and " -l=<picture>" after a capture)
//
// Threads: thread 0. Failures are not reported to the user: a tool that does
// not start is logged; its start is reported to the statistics library all
// the same, as the hub has always counted clicks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/catalogue.h"
#include "hub/core/hub_actions.h"

namespace tovu::hub {

inline constexpr int kFirstCaptureMode = 178;  // "scr_free"
inline constexpr int kLastCaptureMode = 183;   // "scr_long"
inline constexpr int kCaptureDoneDelayMs = 500;

// The capture mode number of a capture module id, or nullopt.
std::optional<int> CaptureModeOfModule(std::u16string_view module_id);
// The capture module id of a mode number 178..183, or empty.
std::u16string CaptureModuleOfMode(int mode);

// "%s%3d%3d" of origin code, package code and statistics number of |module|
// (EventId()); an unknown module id counts as one without package and number.
std::u16string ToolEventId(std::u16string_view origin_code, const Module& module);
std::u16string ToolEventId(std::u16string_view origin_code, std::u16string_view module_id);
// "%s%3d%3d%3d" with a trailing action number (508, 509 after installation).
std::u16string ToolEventId(std::u16string_view origin_code, std::u16string_view module_id,
                           int action);
// "%s%3d%3d": origin code, 200 and an action number (the main window's own
// events: 500 sign in, 501 update list, 502 favourites, 505 sign out).
std::u16string WindowEventId(std::u16string_view origin_code, int action);

// The one way to open a module: when its program is installed |start| runs
// with the program's full path (and starts and reports it as the caller
// does), otherwise |ask_install| runs. True when the module was installed.
bool OpenModule(const std::string& install_folder, const Module& module,
                const std::function<void(const std::string& program)>& start,
                const std::function<void()>& ask_install);

class ToolLauncher {
 public:
  ToolLauncher(std::string install_folder, std::u16string origin_code, HubActions* actions)
      : folder_(std::move(install_folder)), origin_(std::move(origin_code)), actions_(actions) {}

  // Tool start of an installed module whose program is |program|: a capture
  // mode goes to the capture library; any other module starts its program
  // with " -f=<event id>" and reports the event id once it started.
  void StartInstalled(const Module& module, const std::string& program);
  void StartInstalled(std::u16string_view module_id, const std::string& program);

  // The capture library's done message: |mode| the capture mode, |ok| 1 when
  // the picture exists, |picture| its path. 500 ms later (the library waits
  // inside SendMsg meanwhile) the picture's tool starts with it. Without
  // the picture tool the picture is kept in the user's pictures folder (the
  // capture folder is emptied at the next start) and the user is asked
  // whether to install the tool, which then opens the kept picture.
  void CaptureDone(int mode, int ok, const std::u16string& picture);

  // After the package of the waiting modules was installed (or failed):
  // end notices to the page, the last module started (a capture module
  // that waits with a kept picture opens it instead of capturing again; a
  // tool that started is recorded as recently used and the page's list
  // refreshed), 508/509 reported for each.
  void StartAfterInstallation(const std::vector<std::u16string>& waiting, bool succeeded);

  const std::u16string& origin_code() const { return origin_; }

 private:
  struct KeptPicture {
    std::u16string module;
    std::string path;
  };

  // False when the program did not start.
  bool StartProgram(const std::string& program, const std::u16string& event_id,
                  const std::u16string& picture);
  // Starts the capture module's program with |picture|; false when it is
  // not installed or did not start.
  bool OpenPicture(const std::u16string& module, int mode, const std::string& picture);
  // Keeps |picture| and offers the picture tool of |module|.
  void OfferPictureTool(const std::u16string& module, const std::string& picture);

  std::string folder_;
  std::u16string origin_;
  HubActions* actions_;
  std::optional<KeptPicture> kept_;
};

// Copies |picture| into |folder| (created when missing) under its own
// name, or "name (2).png", "name (3).png", ... when that is taken: never
// over an existing file. The new path, or empty when it failed.
std::string KeepPicture(const std::string& picture, const std::string& folder);

}  // namespace tovu::hub

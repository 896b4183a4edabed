// What the hub's entry point needs of its user interface. The entry point
// brings up the process-wide services and then hands over to a HubUi on the
// user-interface thread (thread 0); MainUiFactory() (main_wnd.h) implements
// it with the main window.
//
// Threads: every call comes on thread 0, inside its loop's initialisation
// and clean-up. HubContext::quit may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hub/core/start_request.h"
#include "hub/core/tray_keeper.h"

namespace tovu::hub {

// Everything the start-up decided that the main window takes over.
struct HubContext {
  std::string install_folder;
  bool is_admin = false;
  bool test_channel = false;  // main.ini [inst] pos == "tovutest"
  StartRequest request;
  StartSize start_size;
  // Ends the user-interface loop; shutdown follows on thread 0.
  std::function<void()> quit;
  // Starts what must not compete with the first page (the account service
  // and its watch, the guard). The window calls it on thread 0 once its page
  // is shown and painted; later calls do nothing.
  std::function<void()> start_after_page;
  // Set by the entry point of a real hub (tests that run the window in
  // their own process leave it empty): ends the loop and runs the tray
  // keeper in this process's place (tray_keeper.h), told |spot|. The window
  // calls it on thread 0 once its page was released while hidden and
  // nothing is under way.
  std::function<void(const PageSpot& spot)> hand_over_to_tray;
};

class HubUi {
 public:
  virtual ~HubUi() = default;

  // The skin archive. When it is missing nothing else of the interface is
  // created and the loop idles until quit.
  virtual bool LoadSkins() = 0;

  // Registers the controls, creates the main window (hidden when
  // !request.show_main_window), starts its requests and shows it. The
  // context stays valid until Shutdown() has returned.
  virtual bool CreateMainWindow(HubContext* context) = 0;

  // First step of the shutdown: windows, web view and skins go.
  virtual void Shutdown() = 0;
};

// How the entry point obtains its interface pieces.
struct HubUiFactory {
  std::function<std::unique_ptr<HubUi>()> make_ui;
  // Countdown mode, after the real hub was started and no main or countdown
  // window exists: runs the start countdown window until it closes. False
  // when there is none to show.
  std::function<bool()> run_countdown;
  // Tray-keeper mode, holding the instance lock: shows the tray icon and
  // stands in for the main window, recording what it is asked in
  // |requests|. True when the hub is wanted back; false when it ends (the
  // menu's exit, a close from another program, no toolkit or no tray).
  std::function<bool(const std::string& folder, KeeperRequests* requests)> run_tray_keeper;
};

}  // namespace tovu::hub

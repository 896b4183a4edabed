// The first normal instance: the user-interface thread (thread 0,
// "MainThread") run on the process's main thread, with the start-up of the
// process-wide services in its initialisation and their shutdown in its
// clean-up, and the background thread (thread 1, "Global TOVUChores Thread").
//
// Contract: Run() once, on the main thread; it returns when the interface
// asked to quit and shutdown has finished.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hub/core/hub_ui.h"
#include "taskkit/thread.h"

namespace tovu::hub {

class MiscThread : public taskkit::FrameworkThread {
 public:
  MiscThread();
};

class UiThread : public taskkit::FrameworkThread {
 public:
  // |early_log_lines| were decided before the log existed; they are written
  // first.
  UiThread(HubContext context, std::unique_ptr<HubUi> ui,
           std::vector<std::string> early_log_lines);
  ~UiThread() override;

  // Runs initialisation, the loop and shutdown; false when thread 0 could not
  // be taken.
  bool Run();

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  void StartServices();
  // The services that wait for the first page (HubContext::start_after_page).
  void StartServicesAfterPage();

  HubContext context_;
  std::unique_ptr<HubUi> ui_;
  std::vector<std::string> early_log_lines_;
  MiscThread misc_;
  bool log_started_ = false;
  bool services_after_page_started_ = false;
};

}  // namespace tovu::hub

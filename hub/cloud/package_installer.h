// Module download and installation, updates and the version check: the
// cloud side of WM_DOWNLOADMOUDLE, WM_UPDATEMOUDLE and WM_FORCEUPDATE.
//
// Installs: the module's category package is fetched from the cloud
// document's address (or the local "init.json"), unpacked into
// "<install folder>/<category>" through the scratch folder
// "<download folder>/<category>", recorded in "installplugin.ini" on
// thread 1, then the main window starts the waiting modules
// (CloudHost::StartAfterInstallation, which also sends the end notices and
// the 508/509 events). Modules of one category requested while its
// transfer runs wait for that transfer; a cancel removes one waiting id and
// stops the transfer only when no id is left.
//
// Updates: the package chosen by the version check is unpacked over
// "<install folder>/<category>" (the installation folder itself for "tovu")
// through "<download folder>/up_<key>"; files in use are moved aside and
// deleted at the next start. A finished update of "tovu" ends in a reload of
// the page (only the page changed) or a restart question, handed to the
// window through the SelfUpdateHost given at construction.
//
// Page notices go through CloudHost::CallPage("chmdprogess", "<id>|1"),
// "<id>|<percent>" (first 3.0, then steps of at least 4 points, never
// 100.0) and "<id>|101.0". Statistics: "<origin>200<action>" with 503
// install, 504 cancel, 510 update, 508/509 update finished or failed.
//
// Threads: construct, call and destroy on thread 0. Transfers and unpacking
// run on the download service's thread, reports and the version check on
// thread 1; everything that reaches the host is posted back to thread 0 and
// dropped once the installer is gone.
#pragma once

#include <memory>
#include <string>

#include "hub/cloud/cloud_tables.h"
#include "hub/cloud/http_service.h"
#include "hub/core/cloud_seam.h"
#include "taskkit/weak_ptr.h"

namespace tovu::hub {

struct InstallerSettings {
  std::string install_folder;
  std::string download_folder;  // "<temp>/tovu"; created by the installer
  std::u16string origin_code;   // "%3d"
  int64_t transfer_timeout_ms = 3600000;
  int64_t version_check_delay_ms = 3000;
  int64_t forced_check_delay_ms = 5000;
};

class PackageInstaller : public ModuleInstaller {
 public:
  // |host| and |self_update| (may be null) outlive the installer; |service|
  // runs (started by the owner).
  PackageInstaller(CloudHost* host, SelfUpdateHost* self_update,
                   std::shared_ptr<CloudTables> tables, std::shared_ptr<HttpService> service,
                   InstallerSettings settings);
  ~PackageInstaller() override;

  void RequestInstall(int code) override;
  void CancelInstall(int code) override;
  void RequestUpdate(int code, bool cancel) override;
  void ForceUpdate(int code) override;
  std::vector<PageObject> UpdateList() override;

  // After a cloud document was applied: the version check on thread 1
  // (version_check_delay_ms later), then setupnum, then the forced-update
  // check (forced_check_delay_ms after that).
  void ScheduleVersionCheck();

  struct Shared;

 private:
  enum class UpdateKind { kUpdate, kSilent };
  void StartUpdate(const std::u16string& key, UpdateKind kind);
  void OnProgress(const std::u16string& id, double fraction, bool install);
  void FinishInstall(std::u16string category, bool succeeded);
  void FinishUpdate(std::u16string key, bool succeeded, int action);
  void OnVersionsChecked();
  void Report(int action);
  void Notice(const std::u16string& text);

  CloudHost* host_;
  SelfUpdateHost* self_update_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<HttpService> service_;
  taskkit::WeakPtrFactory<PackageInstaller> weak_factory_;
};

}  // namespace tovu::hub

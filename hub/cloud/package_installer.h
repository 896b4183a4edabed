// Module download and installation, updates and the version check: the
// cloud side of WM_DOWNLOADMOUDLE, WM_UPDATEMOUDLE and WM_FORCEUPDATE.
//
// Installs: the module's category package is fetched from the cloud
// document's address (or the local "init.json") into a folder of its own,
// "<download folder>/<category>-XXXXXX" (unique, 0700), unpacked into
// "<install folder>/<category>" (package_unpack.h), recorded in
// "installplugin.ini" on thread 1, then the main window starts the waiting
// modules (CloudHost::StartAfterInstallation, which also sends the end
// notices and the 508/509 events). Modules of one category requested while
// its transfer runs wait for that transfer; a cancel removes one waiting id
// and stops the transfer only when no id is left. A request that comes while
// a cancel is pending starts a fresh transfer; the cancelled one ends
// unheard. A package whose entries are refused, too large or cannot all be
// placed is a failed install and is not recorded.
//
// Updates: the package chosen by the version check is unpacked over
// "<install folder>/<category>" (the installation folder itself for "tovu")
// with the staged switch of package_unpack.h: all new files or none. A
// finished update of "tovu" ends in a reload of the page (only the page
// changed) or a restart question, handed to the SelfUpdateHost given at
// construction.
//
// The download folder is per user: "$XDG_CACHE_HOME/TovuSoft/downloads",
// 0700 and owned by the user (a link or a folder of another user is refused
// with a log line, and no transfer starts). Each transfer's folder is
// removed when it ends.
//
// Page notices go through CloudHost::CallPage("chmdprogess", "<id>|1"),
// "<id>|<percent>" (first 3.0, then steps of at least 4 points, never
// 100.0) and "<id>|101.0". Statistics: "<origin>200<action>" with 503
// install, 504 cancel, 510 update, 508/509 update finished or failed.
//
// Threads: construct, call and destroy on thread 0. Transfers and unpacking
// run on the download service's thread, reports and the version check on
// thread 1 (taskkit::PostTaskAndReply from thread 0); everything that
// reaches the host comes back to thread 0 and is dropped once the installer
// is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hub/cloud/cloud_tables.h"
#include "hub/cloud/download_moudle.h"
#include "hub/cloud/http_service.h"
#include "hub/core/cloud_seam.h"
#include "taskkit/weak_ptr.h"

namespace tovu::hub {

struct InstallerSettings {
  std::string install_folder;
  // Empty: "<platform::CacheFolder()>/downloads". Created 0700 when missing;
  // refused unless it is a real folder of this user. The installer removes
  // the transfer folders a hub ended during a transfer left there when it is
  // constructed.
  std::string download_folder;
  std::u16string origin_code;   // "%3d"
  int64_t transfer_timeout_ms = 3600000;
  int64_t version_check_delay_ms = 3000;
  int64_t forced_check_delay_ms = 5000;
  // A transfer cut short is tried again this long after, then twice and four
  // times as long (three retries), each continuing the part already fetched.
  int64_t retry_delay_ms = 1000;
  // Called on the download thread when a transfer and its unpacking have
  // ended, before the result travels on (diagnostics and tests).
  std::function<void(const std::u16string& key, bool ok)> on_transfer_end;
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
  bool Busy() const override;

  // After a cloud document was applied: the version check on thread 1
  // (version_check_delay_ms later), then setupnum, then the forced-update
  // check (forced_check_delay_ms after that).
  void ScheduleVersionCheck();

  struct Shared;
  struct Transfer;

 private:
  enum class UpdateKind { kUpdate, kSilent };
  void StartUpdate(const std::u16string& key, UpdateKind kind);
  // The part installs and updates share: the transfer's own folder, the
  // submit, the retries, the digest check and the unpacking on the download
  // thread and the hand-over to OnTransferDone. The package itself goes to a
  // part file named after its address and digest in the download folder,
  // which a failed transfer leaves for the next try to continue; a
  // verified, refused or cancelled one removes it. False (nothing submitted) without an address, a usable
  // download folder or a running service.
  bool StartTransfer(const Transfer& transfer, RequestUserData::CancelFn cancel);
  // True (stop) once the transfer |generation| of |key| was replaced or
  // cancelled, or the installer is gone; asked on the download thread.
  RequestUserData::CancelFn CancelCheck(const std::u16string& key, bool install,
                                        uint64_t generation) const;
  // A retry of a transfer that was cut short, unless it was replaced or
  // cancelled meanwhile. Thread 0.
  void RetryTransfer(Transfer transfer);
  void OnTransferDone(Transfer transfer, bool ok);
  void OnProgress(const std::u16string& id, double fraction, bool install);
  void FinishInstall(std::u16string category, uint64_t generation, bool succeeded);
  void FinishUpdate(std::u16string key, uint64_t generation, bool succeeded, int action);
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

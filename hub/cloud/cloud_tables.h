// What the main window keeps of the cloud document: the ModInfo table, the
// package URL table, the service contact and the contacts map, all behind
// one lock (the module lock).
//
// Ownership: the main window owns it through a shared pointer; the module
// installer and the version check (thread 1, the download thread) hold
// copies of that pointer, so the tables outlive any late task.
//
// Threads: every method may be called from any thread; each takes the
// module lock for its whole step and hands out copies, never references.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/cloud/cloud_document.h"

namespace tovu::hub {

// The service id whose contact the hub opens.
inline constexpr char kServiceContactId[] = "tovu";

// True for links the hub agrees to hand to the shell: http, https, mailto.
bool IsOpenableLink(std::string_view link);

class CloudTables {
 public:
  explicit CloudTables(std::string install_folder);

  // The hand-over of a delivered document (the main window calls it on
  // thread 0 from OnCloudConfig): replaces the ModInfo table, sets (never
  // clears) the package URL entries, stores the contact of the id "tovu"
  // (empty when there is none). Logs "get cloud begin" and "get cloud ok".
  void Apply(CloudConfig document);

  // The package address of a category (or "tovu"). When the table has none,
  // the local "init.json" is re-read into the URL table and the contact
  // first, then the table is asked again; empty when still missing.
  std::string PackageUrl(std::u16string_view category);

  // Re-reads "<install folder>/init.json": "mod_info" id -> dl_url into the
  // URL table and the "tovu" contact. False when the file is missing or not
  // a document.
  bool ReloadLocalCopy();

  std::string ServiceContact() const;

  // The page's "gotoqq": with a stored contact, opens it through |open|
  // (default: the shell's "open") when it is an http(s) or mailto link and
  // returns whether it was handed over; with none, re-reads the local copy
  // and opens nothing on this click.
  bool OpenServiceContact(const std::function<bool(const std::string&)>& open = {});

  ModInfoTable ModInfos() const;
  std::optional<ModInfo> Find(std::string_view key) const;

  // Sets the needs-update mark of each item of |key| from |marks| (by
  // position; missing positions are cleared).
  void SetMarks(std::string_view key, const std::vector<bool>& marks);

 private:
  void ReadLocalLocked();

  const std::string install_folder_;
  mutable std::mutex module_lock_;
  ModInfoTable mod_info_;
  std::map<std::u16string, std::string> package_urls_;
  std::string service_contact_;
};

}  // namespace tovu::hub

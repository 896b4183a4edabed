#include "hub/cloud/cloud_tables.h"

#include "common/text.h"
#include "hub/core/hub_log.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tovu::hub {

bool IsOpenableLink(std::string_view link) {
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (link.size() > scheme.size() && EqualsIgnoreAsciiCase(link.substr(0, scheme.size()), scheme))
      return true;
  }
  return false;
}

CloudTables::CloudTables(std::string install_folder) : install_folder_(std::move(install_folder)) {}

void CloudTables::Apply(CloudConfig document) {
  std::lock_guard<std::mutex> lock(module_lock_);
  HUB_LOG("MainWnd") << "get cloud begin";
  mod_info_ = std::move(document.mod_info);
  for (const auto& [id, info] : mod_info_) package_urls_[Utf8ToUtf16(id)] = info.dl_url;
  auto contact = document.service_contacts.find(kServiceContactId);
  service_contact_ = contact == document.service_contacts.end() ? std::string() : contact->second;
  HUB_LOG("MainWnd") << "get cloud ok";
}

std::string CloudTables::PackageUrl(std::u16string_view category) {
  std::lock_guard<std::mutex> lock(module_lock_);
  auto it = package_urls_.find(std::u16string(category));
  if (it != package_urls_.end() && !it->second.empty()) return it->second;
  ReadLocalLocked();
  it = package_urls_.find(std::u16string(category));
  return it == package_urls_.end() ? std::string() : it->second;
}

bool CloudTables::ReloadLocalCopy() {
  std::lock_guard<std::mutex> lock(module_lock_);
  if (!ParseCloudDocument(ReadLocalCloudDocument(install_folder_))) return false;
  ReadLocalLocked();
  return true;
}

void CloudTables::ReadLocalLocked() {
  std::optional<CloudConfig> doc = ParseCloudDocument(ReadLocalCloudDocument(install_folder_));
  if (!doc) {
    HUB_LOG("getcloudinfo") << "need read local file:init.json";
    return;
  }
  // Only the addresses and the contact are taken from the local copy here.
  for (const auto& [id, info] : doc->mod_info) package_urls_[Utf8ToUtf16(id)] = info.dl_url;
  auto contact = doc->service_contacts.find(kServiceContactId);
  service_contact_ = contact == doc->service_contacts.end() ? std::string() : contact->second;
}

std::string CloudTables::ServiceContact() const {
  std::lock_guard<std::mutex> lock(module_lock_);
  return service_contact_;
}

bool CloudTables::OpenServiceContact(const std::function<bool(const std::string&)>& open) {
  std::string contact;
  {
    std::lock_guard<std::mutex> lock(module_lock_);
    if (service_contact_.empty()) {
      ReadLocalLocked();
      return false;
    }
    contact = service_contact_;
  }
  if (!IsOpenableLink(contact)) {
    HUB_LOG("MainWnd") << "service contact refused, not an http(s) or mailto link";
    return false;
  }
  return open ? open(contact) : platform::ShellOpen(contact);
}

ModInfoTable CloudTables::ModInfos() const {
  std::lock_guard<std::mutex> lock(module_lock_);
  return mod_info_;
}

std::optional<ModInfo> CloudTables::Find(std::string_view key) const {
  std::lock_guard<std::mutex> lock(module_lock_);
  auto it = mod_info_.find(std::string(key));
  if (it == mod_info_.end()) return std::nullopt;
  return it->second;
}

void CloudTables::SetMarks(std::string_view key, const std::vector<bool>& marks) {
  std::lock_guard<std::mutex> lock(module_lock_);
  auto it = mod_info_.find(std::string(key));
  if (it == mod_info_.end()) return;
  for (UpdateItem& item : it->second.updata) {
    size_t p = static_cast<size_t>(item.position);
    item.needs_update = p < marks.size() && marks[p];
  }
}

}  // namespace tovu::hub

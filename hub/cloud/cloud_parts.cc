#include "hub/cloud/cloud_parts.h"

#include <algorithm>

#include "common/json_text.h"
#include "common/text.h"
#include "hub/cloud/template_gallery.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "hub/core/settings_file.h"
#include "platform/paths.h"
#include "taskkit/thread.h"

namespace tovu::hub {

CloudDocumentPart::CloudDocumentPart(CloudHost* host, std::shared_ptr<CloudTables> tables,
                                     PackageInstaller* installer, DeploySettings deploy,
                                     std::shared_ptr<HttpService> service)
    : host_(host),
      tables_(std::move(tables)),
      installer_(installer),
      deploy_(std::move(deploy)),
      feedback_(host, service, deploy_.web_host),
      template_download_(host, std::move(service), deploy_.web_host) {}

CloudDocumentPart::~CloudDocumentPart() = default;

void CloudDocumentPart::Start() {
  if (cloud_request_) return;
  cloud_request_ = std::make_unique<CDownloadFileThread>(
      CloudDocumentUrl(deploy_.web_host, host_->TestChannel() ? kTestChannel : ""), std::string(),
      CDownloadFileThread::kServiceRequest, host_->InstallFolder(), deploy_.ca_file);
  cloud_request_->StartRequest(CDownloadFileThread::kCloudDocument, GetCloudSinkWeakPtr());
  RequestTemplateList();
}

int TemplateListRetryDelayMs(int failures) {
  long long delay = kTemplateListFirstRetryMs;
  for (int i = 1; i < failures && delay < kTemplateListLongestRetryMs; ++i) delay *= 2;
  return static_cast<int>(std::min<long long>(delay, kTemplateListLongestRetryMs));
}

void CloudDocumentPart::RequestTemplateList() {
  if (list_in_flight_) return;
  if (!list_request_) {
    list_request_ = std::make_unique<CDownloadFileThread>(
        deploy_.web_host + kTemplateListPath, std::string(), CDownloadFileThread::kServiceRequest,
        host_->InstallFolder(), deploy_.ca_file);
  }
  list_in_flight_ = true;
  ++list_requests_;
  list_request_->StartRequest(CDownloadFileThread::kTemplateList, GetCloudSinkWeakPtr());
}

void CloudDocumentPart::RetryTemplateList() {
  if (!list_json_.empty()) {
    if (host_->PageShown()) host_->CallPage("pptmodulelist", {Utf8ToUtf16(list_json_)});
    return;
  }
  RequestTemplateList();
}

void CloudDocumentPart::OnRetryTimer() {
  retry_scheduled_ = false;
  if (list_json_.empty()) RequestTemplateList();
}

void CloudDocumentPart::OnTemplateList(std::string json) {
  list_in_flight_ = false;
  list_failed_ = false;
  list_failures_ = 0;
  list_json_ = std::move(json);
  // A page still loading gets it from OnPageShown.
  if (host_->PageShown()) host_->CallPage("pptmodulelist", {Utf8ToUtf16(list_json_)});
}

void CloudDocumentPart::OnTemplateListFailed() {
  list_in_flight_ = false;
  // A list that came earlier stays the page's list.
  if (!list_json_.empty()) return;
  list_failed_ = true;
  ++list_failures_;
  HUB_LOG("MainWnd") << "template list failed " << list_failures_ << " time(s) in a row";
  if (host_->PageShown()) host_->CallPage("pptmodulelisterror", {});
  if (retry_scheduled_) return;
  retry_scheduled_ = taskkit::PostDelayedTask(
      kMainThreadId, taskkit::Bind(weak_.GetWeakPtr(), &CloudDocumentPart::OnRetryTimer),
      TemplateListRetryDelayMs(list_failures_));
}

void CloudDocumentPart::OnTemplateDetail(std::string json) {
  detail_json_ = std::move(json);
  host_->CallPage("pptmoduleinfo", {Utf8ToUtf16(detail_json_)});
  std::erase_if(detail_requests_, [](const auto& w) { return w->Finished(); });
}

void CloudDocumentPart::OnCloudConfig(CloudConfig document) {
  tables_->Apply(std::move(document));
  installer_->ScheduleVersionCheck();
}

std::string CloudDocumentPart::ServiceContact() {
  std::string contact = tables_->ServiceContact();
  if (contact.empty() || IsOpenableLink(contact)) return contact;
  HUB_LOG("MainWnd") << "service contact refused, not an http(s) or mailto link";
  return {};
}

void CloudDocumentPart::ReloadLocalDocument() { tables_->ReloadLocalCopy(); }

void CloudDocumentPart::OpenTemplate(int template_id) {
  std::erase_if(detail_requests_, [](const auto& w) { return w->Finished(); });
  std::u16string token;
  if (!ReadSetting(host_->InstallFolder(), "main.ini", u"UserInfo", u"jwt", u"", &token))
    token.clear();
  auto worker = std::make_unique<CDownloadFileThread>(
      deploy_.web_host + kTemplateDetailPath, std::string(), CDownloadFileThread::kServiceRequest,
      host_->InstallFolder(), deploy_.ca_file);
  worker->StartRequest(CDownloadFileThread::kTemplateDetail, GetCloudSinkWeakPtr(), template_id,
                       Utf16ToUtf8(token));
  detail_requests_.push_back(std::move(worker));
}

void CloudDocumentPart::OnPageShown() {
  // Every page load gets the list once; a list that arrives later is handed
  // over by OnTemplateList.
  if (!list_json_.empty()) {
    host_->CallPage("pptmodulelist", {Utf8ToUtf16(list_json_)});
  } else if (list_failed_) {
    host_->CallPage("pptmodulelisterror", {});
  }
}

void CloudDocumentPart::SubmitFeedback(const std::u16string& text,
                                       const std::vector<std::u16string>& images,
                                       const std::u16string& contact) {
  feedback_.Submit(text, images, contact);
}

void CloudDocumentPart::PickFeedbackImages() { feedback_.Pick(); }

std::u16string CloudDocumentPart::FeedbackThumbnail(const std::u16string& path) {
  return feedback_.Thumbnail(path);
}

bool CloudDocumentPart::DownloadTemplate(const std::string& url) {
  // The name the page shows for it; else the file is "模板.zip".
  std::string name;
  Json::Value detail;
  if (ParseJsonText(detail_json_, &detail) && detail.isObject() && detail["downloadurl"].isString() &&
      detail["downloadurl"].asString() == url && detail["name"].isString())
    name = detail["name"].asString();
  return template_download_.Start(url, name);
}

CloudParts MakeCloudParts(CloudHost* host, SelfUpdateHost* self_update) {
  const std::string folder = host->InstallFolder();
  DeploySettings deploy = LoadDeploySettings(folder);
  auto tables = std::make_shared<CloudTables>(folder);
  HttpServiceOptions options;
  options.ca_file = deploy.ca_file;
  auto service = std::make_shared<HttpService>(options);
  if (!service->Start()) HUB_LOG("MainWnd") << "download service not started";
  InstallerSettings settings;
  settings.install_folder = folder;
  settings.origin_code = host->OriginCode();
  auto installer = std::make_unique<PackageInstaller>(host, self_update, tables, service, settings);
  auto document =
      std::make_unique<CloudDocumentPart>(host, tables, installer.get(), std::move(deploy), service);
  return {std::move(installer), std::move(document)};
}

}  // namespace tovu::hub

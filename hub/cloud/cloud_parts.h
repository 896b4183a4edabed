// The cloud side behind the main window's seam (hub/core/cloud_seam.h):
// MakeCloudParts() builds the download service, the cloud tables, the
// package installer and the cloud document part.
//
// CloudDocumentPart::Start() fetches the cloud document on its own worker
// (CDownloadFileThread); the result is applied on thread 0 to the tables
// ("get cloud begin"/"get cloud ok") and the installer's version check
// follows. Start() also asks for the template list on a second worker; its
// JSON is handed to the page ("pptmodulelist") when the page is shown, once
// per shown page. A failed list request tells the page
// ("pptmodulelisterror": it shows the failure and a retry button) and is
// tried again after 5 s, doubling up to 5 min (TemplateListRetryDelayMs),
// and whenever RetryTemplateList() is called. OpenTemplate() starts a detail worker with the session
// token of "main.ini" [UserInfo] jwt; its JSON goes to "pptmoduleinfo".
// DownloadTemplate() saves a template's file (template_download.h), named
// after the template of the last detail when its "downloadurl" matches.
// Feedback (feedback.h) posts through the download service; without one
// (null) a submission only logs its failure.
//
// Threads: as the seam says, every call on thread 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/deploy_settings.h"
#include "hub/cloud/cloud_tables.h"
#include "hub/cloud/download_file_thread.h"
#include "hub/cloud/feedback.h"
#include "hub/cloud/package_installer.h"
#include "hub/cloud/template_download.h"
#include "hub/core/cloud_seam.h"

namespace tovu::hub {

// The wait before the next automatic list request after |failures| failed
// ones in a row (1: the first failure).
int TemplateListRetryDelayMs(int failures);
inline constexpr int kTemplateListFirstRetryMs = 5000;
inline constexpr int kTemplateListLongestRetryMs = 300000;

class CloudDocumentPart : public CloudDocument, public CloudConfigSink {
 public:
  CloudDocumentPart(CloudHost* host, std::shared_ptr<CloudTables> tables,
                    PackageInstaller* installer, DeploySettings deploy,
                    std::shared_ptr<HttpService> service = nullptr);
  ~CloudDocumentPart() override;

  void Start() override;
  // Only a link the shell may open (http, https, mailto); else empty.
  std::string ServiceContact() override;
  void ReloadLocalDocument() override;
  void OpenTemplate(int template_id) override;
  void OnPageShown() override;
  void RetryTemplateList() override;
  void SubmitFeedback(const std::u16string& text, const std::vector<std::u16string>& images,
                      const std::u16string& contact) override;
  void PickFeedbackImages() override;
  std::u16string FeedbackThumbnail(const std::u16string& path) override;
  bool DownloadTemplate(const std::string& url) override;

  void OnCloudConfig(CloudConfig document) override;
  void OnTemplateList(std::string json) override;
  void OnTemplateDetail(std::string json) override;
  void OnTemplateListFailed() override;

  // For tests: list requests started so far.
  int template_list_requests() const { return list_requests_; }

 private:
  void RequestTemplateList();
  void OnRetryTimer();

  CloudHost* host_;
  std::shared_ptr<CloudTables> tables_;
  PackageInstaller* installer_;  // owned beside this part, destroyed after it
  DeploySettings deploy_;
  std::unique_ptr<CDownloadFileThread> cloud_request_;
  std::unique_ptr<CDownloadFileThread> list_request_;
  std::vector<std::unique_ptr<CDownloadFileThread>> detail_requests_;
  std::string list_json_;  // the last list for the page; empty until one arrived
  std::string detail_json_;
  bool list_in_flight_ = false;
  bool list_failed_ = false;     // the last list request failed
  bool retry_scheduled_ = false;
  int list_failures_ = 0;        // in a row
  int list_requests_ = 0;
  FeedbackSender feedback_;
  TemplateDownloader template_download_;
  taskkit::WeakPtrFactory<CloudDocumentPart> weak_{this};
};

}  // namespace tovu::hub

// The cloud side behind the main window's seam (hub/core/cloud_seam.h):
// MakeCloudParts() builds the download service, the cloud tables, the
// package installer and the cloud document part.
//
// CloudDocumentPart::Start() fetches the cloud document on its own worker
// (CDownloadFileThread); the result is applied on thread 0 to the tables
// ("get cloud begin"/"get cloud ok") and the installer's version check
// follows. Templates and feedback join this part with their own work.
//
// Threads: as the seam says, every call on thread 0.
#pragma once

#include <memory>

#include "common/deploy_settings.h"
#include "hub/cloud/cloud_tables.h"
#include "hub/cloud/download_file_thread.h"
#include "hub/cloud/package_installer.h"
#include "hub/core/cloud_seam.h"

namespace tovu::hub {

class CloudDocumentPart : public CloudDocument, public CloudConfigSink {
 public:
  CloudDocumentPart(CloudHost* host, std::shared_ptr<CloudTables> tables,
                    PackageInstaller* installer, DeploySettings deploy);
  ~CloudDocumentPart() override;

  void Start() override;
  // Only a link the shell may open (http, https, mailto); else empty.
  std::string ServiceContact() override;
  void ReloadLocalDocument() override;
  void OpenTemplate(int template_id) override;
  void OnPageShown() override;
  void SubmitFeedback(const std::u16string& text, const std::vector<std::u16string>& images,
                      const std::u16string& contact) override;
  void PickFeedbackImages() override;

  void OnCloudConfig(CloudConfig document) override;

 private:
  CloudHost* host_;
  std::shared_ptr<CloudTables> tables_;
  PackageInstaller* installer_;  // owned beside this part, destroyed after it
  DeploySettings deploy_;
  std::unique_ptr<CDownloadFileThread> cloud_request_;
};

}  // namespace tovu::hub

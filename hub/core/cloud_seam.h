// The seam between the main window and the cloud side of the hub (cloud
// document, downloads, module installation, updates, templates, feedback).
//
// The dependency is one-way: the cloud library (tovu_hub_cloud, hub/cloud/)
// implements these interfaces and depends on core; core never includes
// cloud. The main window creates its parts once, at construction, through
// MakeCloudParts(), which the cloud library defines; a program that creates
// the main window links tovu_hub_cloud (tovu_hub_ui does).
//
// Threads: every call of either side happens on thread 0; the cloud code
// posts to thread 0 from its own threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hub/core/file_chooser.h"
#include "hub/core/page_value.h"

namespace tovu::hub {

// What the cloud code may ask of the main window.
class CloudHost {
 public:
  virtual ~CloudHost() = default;
  virtual const std::string& InstallFolder() const = 0;
  // The origin code of this run ("100", or "%3d" of -f).
  virtual const std::u16string& OriginCode() const = 0;
  virtual bool TestChannel() const = 0;
  // Calls a page function ("chmdprogess", "updateclick", "setupnum",
  // "pptmodulelist", "pptmoduleinfo", ...).
  virtual void CallPage(const std::string& name, const std::vector<PageArg>& args) = 0;
  // Calls a page function with one argument, an array of strings
  // ("getuploadimgs").
  virtual void CallPageWithTexts(const std::string& name,
                                 const std::vector<std::u16string>& texts) = 0;
  // Start after installation: |waiting| are the module ids that waited for
  // the package, in request order.
  virtual void StartAfterInstallation(const std::vector<std::u16string>& waiting,
                                      bool succeeded) = 0;
  // TjFunc("ads", "tovu", event id, 1).
  virtual void ReportEvent(const std::u16string& event_id) = 0;
  virtual bool PageShown() const = 0;
  // The feedback pictures the user picked (the page's "chuploaddel"
  // removes from it).
  virtual std::vector<std::u16string>& FeedbackImages() = 0;
  // The open-file dialog, owned by the main window (see file_chooser.h).
  virtual void ChooseFiles(const FileChooserRequest& request, FileChooserDone done) = 0;
};

// Module download and installation, updates (WM_DOWNLOADMOUDLE,
// WM_UPDATEMOUDLE, WM_FORCEUPDATE).
class ModuleInstaller {
 public:
  virtual ~ModuleInstaller() = default;
  // Action 0: download and install the package of the module (or of the
  // category) with catalogue |code|; starts the module afterwards through
  // CloudHost::StartAfterInstallation. Unknown codes are ignored.
  virtual void RequestInstall(int code) = 0;
  // Action 3.
  virtual void CancelInstall(int code) = 0;
  // WM_UPDATEMOUDLE (cancel: lParam 3) and WM_FORCEUPDATE.
  virtual void RequestUpdate(int code, bool cancel) = 0;
  virtual void ForceUpdate(int code) = 0;
  // Rows of "chupdate": "moudle_id", "name", "up_content", "up_size",
  // "up_time", "cur_version", "up_version".
  virtual std::vector<PageObject> UpdateList() = 0;
  // A transfer, unpacking or self-update is under way. Thread 0.
  virtual bool Busy() const { return false; }
};

// The cloud document and what hangs on it.
class CloudDocument {
 public:
  virtual ~CloudDocument() = default;
  // Starts the cloud document and template list requests (window
  // initialisation).
  virtual void Start() = 0;
  // The customer-service link, empty until known.
  virtual std::string ServiceContact() = 0;
  // Re-reads the local copy of the document ("gotoqq" without a contact).
  virtual void ReloadLocalDocument() = 0;
  // Template detail (signed-in users; WM 0x59C after sign-in).
  virtual void OpenTemplate(int template_id) = 0;
  // The page was shown: hand over a template list that arrived earlier
  // (or tell it the last request failed).
  virtual void OnPageShown() = 0;
  // The template list again, unless one is on its way: when the page's
  // template view opens without a list, after a sign-in, from the page's
  // retry button. A list already here is handed to the page again.
  virtual void RetryTemplateList() = 0;
  // Feedback: submit, let the user pick pictures. Only pictures the dialog
  // returned since the hub started are uploaded; any other path is refused
  // and logged.
  virtual void SubmitFeedback(const std::u16string& text, const std::vector<std::u16string>& images,
                              const std::u16string& contact) = 0;
  virtual void PickFeedbackImages() = 0;
  // A "data:" URL of a picked picture for the page's thumbnail; empty for
  // a path the dialog did not return, a file that cannot be read or one
  // too large to show.
  virtual std::u16string FeedbackThumbnail(const std::u16string& path) = 0;
  // "下载模板": fetches |url| into the user's download folder and tells the
  // page how it goes ("templatedownload"). False when |url| is no template
  // file of the web host (the caller opens it as a link then).
  virtual bool DownloadTemplate(const std::string& url) { return false; }
};

// What a finished update of the hub itself asks of the window.
enum class SelfUpdateAction {
  kReloadPage,  // only the page changed
  kAskRestart,  // kRestartQuestion; on yes: RestartAfterSelfUpdate()
};

inline constexpr char kRestartQuestion[] = "升级完成，是否立即重启？";

// Implemented by the main window and handed to MakeCloudParts. Thread 0.
class SelfUpdateHost {
 public:
  virtual void OnSelfUpdateFinished(SelfUpdateAction action) = 0;

 protected:
  ~SelfUpdateHost() = default;
};

// Starts InstallPath + "Velmora.exe" with "-t=restart"; the window closes
// itself after this returns true.
bool RestartAfterSelfUpdate();

struct CloudParts {
  std::unique_ptr<ModuleInstaller> installer;
  std::unique_ptr<CloudDocument> document;
};

// Defined by the cloud library. |host| and |self_update| (may be null: a
// finished self-update is then only logged) outlive the parts.
CloudParts MakeCloudParts(CloudHost* host, SelfUpdateHost* self_update);

}  // namespace tovu::hub

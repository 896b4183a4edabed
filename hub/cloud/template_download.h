// "下载模板" in the page: the template's file (its detail's "downloadurl")
// is fetched by the hub into the user's download folder, and the page
// follows it through "templatedownload", called with one JSON text:
//
//   {"url":U,"state":"progress","received":N,"total":N}   total 0 while
//                                   unknown; at most about five a second
//   {"url":U,"state":"done","file":"<path>"}
//   {"url":U,"state":"failed","error":"<text>"}
//
// The file is only saved, never opened or run. It is named after the
// template (a plain file name, ".zip"; " (2)" and so on when taken) and
// written as "<name>.part" first, renamed when whole; a failed transfer
// leaves nothing. A second request for an address still being fetched is
// dropped.
//
// Threads: thread 0, except the transfer's callbacks on the download
// service's thread, which post onward to thread 0.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "hub/cloud/http_service.h"
#include "hub/core/cloud_seam.h"
#include "taskkit/weak_ptr.h"

namespace tovu::hub {

inline constexpr char kTemplateDownloadPath[] = "/muban/download/";
inline constexpr char kPageTemplateDownload[] = "templatedownload";
inline constexpr int64_t kTemplateDownloadTimeoutMs = 300000;

// Whether |url| is "<web_host>/muban/download/<digits>".
bool IsTemplateDownloadUrl(const std::string& url, const std::string& web_host);

// "<template name>.zip" as a plain file name: "/", "\\", control
// characters and a leading "." become "_"; an empty name gives "模板.zip".
std::string TemplateFileName(const std::string& template_name);

// |folder|/|name| when free, else "<stem> (2)<ext>", "(3)", ... (up to 999).
// Empty when none is free.
std::string FreeFilePath(const std::string& folder, const std::string& name);

class TemplateDownloader {
 public:
  // |host| outlives this; |service| may be null (every start fails then).
  TemplateDownloader(CloudHost* host, std::shared_ptr<HttpService> service, std::string web_host);
  ~TemplateDownloader();

  // Fetches |url| into |folder| (the user's download folder when empty) as
  // |template_name|. False, and nothing told, when |url| is no template file
  // of the web host; the page hears of everything else, a refused start too.
  bool Start(const std::string& url, const std::string& template_name,
             const std::string& folder = {});

 private:
  void Tell(const std::string& url, const std::string& state, const std::string& key,
            const std::string& value, double received = 0, double total = 0);
  void OnProgress(std::string url, double received, double total);
  void OnDone(std::string url, std::string file, std::string error);

  CloudHost* host_;
  std::shared_ptr<HttpService> service_;
  std::string web_host_;
  std::set<std::string> running_;
  taskkit::WeakPtrFactory<TemplateDownloader> weak_factory_;
};

}  // namespace tovu::hub

#include "hub/cloud/download_file_thread.h"

#include <curl/curl.h>

#include <cstdio>

#include "hub/cloud/curl_global.h"
#include "hub/cloud/template_gallery.h"
#include "hub/core/hub_log.h"
#include "hub/core/hub_messages.h"
#include "taskkit/thread.h"

namespace tovu::hub {
namespace {

void PostFailureNotice(int thread_id) {
  auto notice = [] { HUB_LOG("getcloudinfo") << "get cloud fail"; };
  if (!taskkit::PostTask(thread_id, notice)) notice();
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct HeaderTap {
  const std::function<void(std::string_view)>* observer;
};

int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* tap = static_cast<HeaderTap*>(user);
  if (type == CURLINFO_HEADER_OUT && tap->observer && *tap->observer)
    (*tap->observer)(std::string_view(data, size));
  return 0;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* cancelled = static_cast<const std::function<bool()>*>(user);
  return (*cancelled && (*cancelled)()) ? 1 : 0;
}

// Parses |text|; on failure logs as the hub always has and asks for the
// local copy.
std::optional<CloudConfig> ParseLogged(std::string_view text) {
  std::optional<CloudConfig> doc = ParseCloudDocument(text);
  if (!doc) {
    PostFailureNotice(kMiscThreadId);
    HUB_LOG("getcloudinfo") << "need read local file:init.json";
  }
  return doc;
}

struct TemplateRequest {
  std::string url;
  std::string body;
  std::string install_folder;
  std::string ca_file;
  std::function<bool()> cancelled;
  std::function<void(std::string_view)> on_request;
};

// The body on success; logs the failures as the hub always has.
std::optional<std::string> PostTemplateRequest(const TemplateRequest& r, const char* success_line,
                                               const char* fail_line) {
  ServicePostResult result = PostToService(r.url, r.body, r.ca_file, r.cancelled, r.on_request);
  if (result.response_code != 200 && result.response_code != 201) {
    HUB_LOG("getcloudinfo") << fail_line;
    return std::nullopt;
  }
  HUB_LOG("getcloudinfo") << success_line;
  return std::move(result.body);
}

std::optional<std::string> TemplateListJsonFor(const TemplateRequest& r) {
  HUB_LOG("getcloudinfo") << "Begin request muban list";
  std::optional<std::string> body =
      PostTemplateRequest(r, "GetTOVUMubanList curl success ", "get MubanList fail");
  if (!body) return std::nullopt;
  std::optional<TemplateList> list = ParseTemplateList(*body);
  if (!list) {
    HUB_LOG("getcloudinfo") << "mubanlist json error";
    HUB_LOG("getcloudinfo") << "get MubanList fail";
    return std::nullopt;
  }
  GalleryFolders folders{r.install_folder};
  const std::string ca_file = r.ca_file;
  auto fetch = [&ca_file](const std::string& url, const std::string& file) {
    return FetchPicture(url, file, ca_file);
  };
  if (!StoreListPictures(folders, fetch, &*list))
    HUB_LOG("getcloudinfo") << "NtyMubanList create dir error";
  return TemplateListJson(*list);
}

std::optional<std::string> TemplateDetailJsonFor(const TemplateRequest& r) {
  HUB_LOG("getcloudinfo") << "Begin request muban detail";
  std::optional<std::string> body =
      PostTemplateRequest(r, "GetTOVUMubanDetail curl success ", "get MubanDetail fail");
  if (!body) return std::nullopt;
  std::optional<TemplateDetail> detail = ParseTemplateDetail(*body);
  if (!detail) {
    HUB_LOG("getcloudinfo") << "mubanlist json error";
    HUB_LOG("getcloudinfo") << "get MubanDetail fail";
    return std::nullopt;
  }
  GalleryFolders folders{r.install_folder};
  const std::string ca_file = r.ca_file;
  auto fetch = [&ca_file](const std::string& url, const std::string& file) {
    return FetchPicture(url, file, ca_file);
  };
  if (!StoreDetailPictures(folders, fetch, &*detail)) return std::nullopt;
  return TemplateDetailJson(*detail);
}

}  // namespace

CloudFetchResult FetchCloudDocument(const CloudFetchOptions& options) {
  CloudFetchResult result;
  CURL* curl = EnsureCurlGlobalInit() ? curl_easy_init() : nullptr;
  if (!curl) {
    std::fputs("curl init failed\n", stderr);
    PostFailureNotice(kMainThreadId);
    return result;
  }
  std::string body;
  curl_slist* headers = nullptr;
  for (const char* line : {"Accept:application/json",
                           "Content-Type:application/x-www-form-urlencoded", "charset:utf-8"})
    headers = curl_slist_append(headers, line);
  HeaderTap tap{&options.on_request_header};
  curl_easy_setopt(curl, CURLOPT_URL, options.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Debug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &tap);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, options.on_request_header ? 1L : 0L);
  if (options.cancelled) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &options.cancelled);
  }
  CURLcode res = curl_easy_perform(curl);
  long code = 0;
  // What decides is the response code; a transfer that failed reads as 0.
  if (res != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
    code = 0;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  result.response_code = code;

  if (code == 200 || code == 201) {
    HUB_LOG("getcloudinfo") << "curl success ";
    result.document = ParseLogged(body);
    if (result.document) {
      result.source = CloudSource::kWeb;
      return result;
    }
  } else {
    HUB_LOG("getcloudinfo") << "curl error, res_code is " << code;
  }
  if (options.cancelled && options.cancelled()) return result;
  result.document = ParseLogged(ReadLocalCloudDocument(options.install_folder));
  if (result.document) result.source = CloudSource::kLocal;
  return result;
}

struct CDownloadFileThread::State {
  std::mutex mu;
  std::condition_variable wake;
  bool work = false;
  bool quit = false;
  std::atomic<bool> quitting{false};
  std::atomic<bool> finished{false};

  std::string url;
  std::string target_path;
  int request_kind = -1;
  int selector = -1;
  int parameter = -1;
  std::string session_token;
  std::string install_folder;
  std::string ca_file;
  taskkit::WeakPtr<CloudConfigSink> owner;
  std::function<void(std::string_view)> header_observer;
};

CDownloadFileThread::CDownloadFileThread(std::string url, std::string target_path,
                                         int request_kind, std::string install_folder,
                                         std::string ca_file)
    : state_(std::make_shared<State>()) {
  state_->url = std::move(url);
  state_->target_path = std::move(target_path);
  state_->request_kind = request_kind;
  state_->install_folder = std::move(install_folder);
  state_->ca_file = std::move(ca_file);
  worker_ = std::thread([this] { Run(); });
}

CDownloadFileThread::~CDownloadFileThread() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->quit = true;
  }
  state_->quitting = true;
  state_->wake.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool CDownloadFileThread::Finished() const { return state_->finished.load(); }

void CDownloadFileThread::SetRequestHeaderObserver(std::function<void(std::string_view)> observer) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->header_observer = std::move(observer);
}

void CDownloadFileThread::StartRequest(int selector, taskkit::WeakPtr<CloudConfigSink> owner,
                                       int parameter, std::string session_token) {
  if (state_->request_kind == kServiceRequest && selector == kCloudDocument)
    HUB_LOG("getcloudinfo") << "Begin request cloud info";
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->selector = selector;
    state_->owner = std::move(owner);
    state_->parameter = parameter;
    state_->session_token = std::move(session_token);
    state_->work = true;
  }
  state_->wake.notify_all();
}

void CDownloadFileThread::Run() {
  State& s = *state_;
  for (;;) {
    int selector;
    int parameter;
    std::string session_token;
    taskkit::WeakPtr<CloudConfigSink> owner;
    CloudFetchOptions options;
    {
      std::unique_lock<std::mutex> lock(s.mu);
      s.wake.wait(lock, [&] { return s.work || s.quit; });
      if (s.work) {
        s.work = false;
      } else {
        return;
      }
      if (s.quit) return;
      selector = s.selector;
      parameter = s.parameter;
      session_token = s.session_token;
      owner = s.owner;
      options.url = s.url;
      options.install_folder = s.install_folder;
      options.ca_file = s.ca_file;
      options.on_request_header = s.header_observer;
    }
    options.cancelled = [&s] { return s.quitting.load(); };

    if (s.request_kind == kServiceRequest && selector == kCloudDocument) {
      CloudFetchResult result = FetchCloudDocument(options);
      if (result.document)
        taskkit::PostTask(kMainThreadId, taskkit::Bind(owner, &CloudConfigSink::OnCloudConfig,
                                                       std::move(*result.document)));
    } else if (s.request_kind == kServiceRequest &&
               (selector == kTemplateList || selector == kTemplateDetail)) {
      TemplateRequest request{options.url,     kTemplateListBody, options.install_folder,
                              options.ca_file, options.cancelled, options.on_request_header};
      if (selector == kTemplateList) {
        if (std::optional<std::string> json = TemplateListJsonFor(request)) {
          taskkit::PostTask(kMainThreadId, taskkit::Bind(owner, &CloudConfigSink::OnTemplateList,
                                                         std::move(*json)));
        } else if (!s.quitting) {
          taskkit::PostTask(kMainThreadId,
                            taskkit::Bind(owner, &CloudConfigSink::OnTemplateListFailed));
        }
      } else {
        request.body = TemplateDetailBody(parameter, session_token);
        if (std::optional<std::string> json = TemplateDetailJsonFor(request))
          taskkit::PostTask(kMainThreadId, taskkit::Bind(owner, &CloudConfigSink::OnTemplateDetail,
                                                         std::move(*json)));
      }
    } else {
      HUB_LOG("getcloudinfo") << "request kind " << s.request_kind << "/" << selector
                              << " not served";
    }
    if (selector == kTemplateDetail) {  // a detail worker serves one request
      s.finished = true;
      return;
    }
  }
}

}  // namespace tovu::hub

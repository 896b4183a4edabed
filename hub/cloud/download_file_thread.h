// The cloud document request and its worker, CDownloadFileThread.
//
// A CDownloadFileThread owns one worker thread that waits for work; the cloud
// document part (cloud_parts.h) starts a request with StartRequest() and gets
// the parsed document back on thread 0 (MainThread) through its
// CloudConfigSink, bound weakly: a result whose sink is gone is dropped.
//
// The fetch: GET <url> with the header lines "Accept:application/json",
// "Content-Type:application/x-www-form-urlencoded", "charset:utf-8" in that
// order; redirects followed; no connection reuse; 30000 ms in all; TLS peer
// and host verified (system CAs, or the deployment's CA file). A response
// code of 200 or 201 is success and its body is parsed; anything else (a
// failed transfer reads as 0), or a body that is not a document, falls back
// to "<install folder>/init.json". There is no third attempt.
//
// The template requests (selectors 1 and 2, template_gallery.h) POST to the
// worker's URL: the list "soft=tovu", the detail the body of
// TemplateDetailBody(parameter, session token). The worker parses the
// answer, stores the pictures below "<install folder>/webfront/muban" and
// hands the page's JSON text to the sink. A detail worker serves one request
// and then ends its thread (Finished()).
//
// Threads: construct, StartRequest and destroy on one thread (thread 0). Destruction ends a request in flight and joins the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "hub/cloud/cloud_document.h"
#include "taskkit/weak_ptr.h"

namespace tovu::hub {

// Implemented by CloudDocumentPart. OnCloudConfig runs on thread 0 and
// normally hands the document to CloudTables::Apply and then asks the
// installer for the version check (PackageInstaller::ScheduleVersionCheck).
class CloudConfigSink {
 public:
  virtual void OnCloudConfig(CloudConfig document) = 0;
  // The template requests (selectors 1 and 2): the page's JSON text, its
  // pictures already stored. Thread 0; a failed detail request delivers
  // nothing, a failed list request OnTemplateListFailed.
  virtual void OnTemplateList(std::string json) {}
  virtual void OnTemplateDetail(std::string json) {}
  // The list request failed (no answer, an error status, no list in it).
  virtual void OnTemplateListFailed() {}

  // For CDownloadFileThread::StartRequest. Thread 0 only.
  taskkit::WeakPtr<CloudConfigSink> GetCloudSinkWeakPtr() { return sink_factory_.GetWeakPtr(); }

 protected:
  CloudConfigSink() : sink_factory_(this) {}
  ~CloudConfigSink() = default;

 private:
  // Tasks for the sink run on thread 0, where the sink is destroyed too, so
  // a base-class factory is enough to drop them once it is gone.
  taskkit::WeakPtrFactory<CloudConfigSink> sink_factory_;
};

enum class CloudSource { kNone, kWeb, kLocal };

struct CloudFetchOptions {
  std::string url;
  std::string install_folder;  // where the local "init.json" lives
  std::string ca_file;         // empty: system CAs
  long timeout_ms = 30000;
  // Called with the request header text as it went out (diagnostics, tests).
  std::function<void(std::string_view)> on_request_header;
  // Polled during the transfer; true ends it (the worker is going away).
  std::function<bool()> cancelled;
};

struct CloudFetchResult {
  CloudSource source = CloudSource::kNone;
  long response_code = 0;  // 0 when no response arrived
  std::optional<CloudConfig> document;
};

// The whole fetch on the calling thread: request, success rule, parse, local
// fallback, with their log lines. No delivery.
CloudFetchResult FetchCloudDocument(const CloudFetchOptions& options);

class CDownloadFileThread {
 public:
  static constexpr int kServiceRequest = 2;  // the only request kind in use
  static constexpr int kCloudDocument = 0;   // service request selectors
  static constexpr int kTemplateList = 1;
  static constexpr int kTemplateDetail = 2;

  // Starts the worker; it waits for StartRequest(). |target_path| is kept
  // for file requests; the service requests leave it empty.
  CDownloadFileThread(std::string url, std::string target_path, int request_kind,
                      std::string install_folder, std::string ca_file);
  ~CDownloadFileThread();

  CDownloadFileThread(const CDownloadFileThread&) = delete;
  CDownloadFileThread& operator=(const CDownloadFileThread&) = delete;

  // Sets the selector and owner and lets the worker perform one request.
  // For the cloud document logs "Begin request cloud info".
  void StartRequest(int selector, taskkit::WeakPtr<CloudConfigSink> owner, int parameter = 1,
                    std::string session_token = {});

  // True once a one-request worker (the detail) has ended its thread.
  bool Finished() const;

  // For tests and diagnostics; set before StartRequest.
  void SetRequestHeaderObserver(std::function<void(std::string_view)> observer);

 private:
  struct State;
  void Run();

  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace tovu::hub

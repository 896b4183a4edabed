// The hub's asynchronous HTTP service: one thread, "CUrl Download Thread",
// driving any number of transfers at once over libcurl's multi interface.
// Module packages and feedback posts travel through it.
//
// Wire behaviour of every request: GET, or POST when form parts or a body
// are given (multipart for form parts); header lines "Pragma: no-cache",
// "Cache-Control: no-cache", "Connection: close", "Accept: */*", "Expect:"
// in this order, then the request's extra lines ("name: value"); redirects
// followed; the file time asked for; TLS peer and host verified against the
// system CAs or the CA file given to the service.
//
// Downloads: when the transfer is set up, the target file (from the user
// data) is freed (delete, clear read-only, else move aside and delete at the
// next start) and created empty; a target that cannot be created fails the
// set-up. Received bytes collect in memory; before a piece is added to more
// than 5 MiB already collected, the collection is appended to the target
// file. What is left at the end stays in response.body for the completion
// callback to append.
//
// Resumable downloads (user data's Resumable()): a target that already holds
// N bytes is kept and the request asks for "Range: bytes=N-". A 206 answer
// whose Content-Range starts at N is appended; a 200 answer (the server
// ignores ranges) or a 206 for another start empties the target first; a 416
// answer empties it (the next try starts over). Only a 200 or 206 body goes
// to the target, and all of it is written before completion (response.body
// stays empty), also when the transfer is cut short, so the next try
// continues where this one stopped. Progress counts the kept bytes: total and
// received include N.
//
// Threads: Submit* from any thread. Both callbacks run on the service
// thread; they must not block long and post any UI work onward. The
// completion callback runs at most once per submitted request: once when the
// service runs (a request that cannot be set up completes at once with
// "Build task failed"; requests still running at Stop() complete as
// aborted), never when the request was refused (Submit* false).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovu::hub {

inline constexpr char kDownloadThreadName[] = "CUrl Download Thread";
inline constexpr size_t kDownloadBufferLimit = 5 * 1024 * 1024;

class HttpRequestUserData {
 public:
  virtual ~HttpRequestUserData() = default;
  // The download's target file (native path); empty: keep the body in memory.
  virtual std::string GetTargetPath() const = 0;
  // Whether a target left by an earlier try is continued (see above).
  virtual bool Resumable() const { return false; }
};

struct HttpFormPart {
  std::string name;
  std::string value;      // text part, or the bytes of a part with a file name
  std::string file_path;  // file part read from this path when not empty
  // With no file path: |value| is sent as a file of this name and type.
  std::string file_name;
  std::string content_type;
};

struct HttpResponse {
  bool received = false;  // an HTTP response arrived
  long status = 0;
  int result_code = -1;   // libcurl's result, 0 = success
  std::string error_text;
  std::string body;  // bytes not yet written to the target file
  std::string modified_time;  // "%a, %d %b %Y %H:%M:%S GMT", empty when unknown
  int64_t total_time_ms = 0;
  int64_t bytes_received = 0;  // body bytes of this transfer on the wire
  std::string final_host;
};

struct HttpRequestTask {
  std::string url;  // UTF-8
  int64_t timeout_ms = 0;  // 0: none
  std::vector<std::pair<std::string, std::string>> headers;  // extra lines
  std::vector<HttpFormPart> form;
  std::string post_body;
  std::shared_ptr<HttpRequestUserData> user_data;
  HttpResponse response;  // written by the service before completion
};

using HttpCompletion = std::function<void(std::shared_ptr<HttpRequestTask>)>;
// Total and received bytes (total 0 while unknown); false aborts the transfer.
using HttpProgress = std::function<bool(std::shared_ptr<HttpRequestTask>, double, double)>;

struct HttpServiceOptions {
  std::string ca_file;  // empty: system CAs
  // Called on the service thread with each request's header text as sent.
  std::function<void(std::string_view)> on_request_header;
};

class HttpService {
 public:
  explicit HttpService(HttpServiceOptions options = {});
  ~HttpService();  // Stop()

  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Starts the service thread; false when libcurl or its multi handle cannot
  // be set up (nothing is served then).
  bool Start();
  // Ends the thread; running transfers complete as aborted. Not from a
  // callback.
  void Stop();

  // False (and no callback ever) when the service does not run.
  bool SubmitDownload(std::shared_ptr<HttpRequestTask> task, HttpCompletion done,
                      HttpProgress progress);
  bool Submit(std::shared_ptr<HttpRequestTask> task, HttpCompletion done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovu::hub

#include "netsling/netsling.h"

#include <curl/curl.h>
#include <glib.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/deploy_settings.h"
#include "common/text.h"
#include "common/worker_pool.h"
#include "platform/paths.h"

namespace {

constexpr int kWorkers = 4;
constexpr long kDefaultTimeoutMs = 30000;
constexpr long kConnectTimeoutMs = 10000;

struct Job {
  std::string url;
  bool post = false;
  std::string body;
  long timeout_ms = kDefaultTimeoutMs;
  // Called exactly once with the status (0: no response) and the body (the
  // server's, also for an error status).
  std::function<void(long status, const std::string& body)> done;
};

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Requests run on a fixed set of workers: a burst of callers only grows
// their queue, never the number of threads. The pool lives until the process
// ends (the library is never unloaded).
class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = new Pool();
    return *pool;
  }

  void Push(Job job) {
    workers_->Post([this, job = std::move(job)] { Run(job); });
  }

  void SetLogFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(log_mu_);
    log_path_ = folder.empty() ? std::string() : folder + "/netsling.log";
  }

  std::atomic<long> timeout_ms{kDefaultTimeoutMs};

 private:
  Pool() {
    // Workers may still be inside a TLS transfer when the host process
    // exits; OpenSSL's own exit-time clean-up would pull state from under
    // them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ca_file_ = tovu::LoadDeploySettings(
        tovu::platform::ModuleFolder(reinterpret_cast<const void*>(&http_init))).ca_file;
    workers_ = new tovu::WorkerPool(kWorkers);
  }

  // On a worker.
  void Run(const Job& job) {
    CURL* curl = AcquireHandle();
    std::string body;
    long status = Perform(curl, job, &body);
    ReleaseHandle(curl);
    if (job.done) job.done(status, status ? body : std::string());
  }

  // Handles are kept and reset between requests, so connections to the same
  // host are reused instead of paying a new TLS handshake each time. At most
  // one handle per worker is ever made.
  CURL* AcquireHandle() {
    {
      std::lock_guard<std::mutex> lock(handles_mu_);
      if (!handles_.empty()) {
        CURL* curl = handles_.back();
        handles_.pop_back();
        return curl;
      }
    }
    return curl_easy_init();
  }

  void ReleaseHandle(CURL* curl) {
    if (!curl) return;
    std::lock_guard<std::mutex> lock(handles_mu_);
    handles_.push_back(curl);
  }

  long Perform(CURL* curl, const Job& job, std::string* body) {
    if (!curl) return 0;
    curl_easy_reset(curl);
    // Only web addresses: no local files or other protocols, also not by a
    // redirect.
    if (curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
      Log(job, 0);
      return 0;
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, job.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(job.timeout_ms, kConnectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    if (job.post) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, job.body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(job.body.size()));
    }
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    Log(job, status);
    return status;
  }

  void Log(const Job& job, long status) {
    std::lock_guard<std::mutex> lock(log_mu_);
    if (log_path_.empty()) return;
    FILE* f = std::fopen(log_path_.c_str(), "a");
    if (!f) return;
    // The query may carry session tokens: it is never written.
    std::string url = job.url.substr(0, job.url.find('?'));
    std::fprintf(f, "%ld %s %s %ld\n", static_cast<long>(std::time(nullptr)),
                 job.post ? "POST" : "GET", url.c_str(), status);
    std::fclose(f);
  }

  tovu::WorkerPool* workers_ = nullptr;  // never destroyed
  std::mutex handles_mu_;
  std::vector<CURL*> handles_;
  std::string ca_file_;
  std::mutex log_mu_;
  std::string log_path_;
};

int QueueContent(const char* url, netsling_content_handler handler, void* context, bool utf8) {
  if (!url) return -1;
  Job job;
  job.url = url;
  job.timeout_ms = Pool::Get().timeout_ms.load();
  job.done = [handler, context, utf8](long status, const std::string& response) {
    if (!handler) return;
    // An error page is no content: any status outside 2xx reads as failure.
    const std::string body = status >= 200 && status < 300 ? response : std::string();
    if (utf8) {
      handler(context, body.c_str());
    } else {
      std::string gbk = tovu::Utf16ToGbk(tovu::Utf8ToUtf16(body), tovu::GbkMode::kReplace);
      handler(context, gbk.c_str());
    }
  };
  Pool::Get().Push(std::move(job));
  return 0;
}

}  // namespace

extern "C" {

int http_init(void) {
  Pool::Get();
  return 0;
}

int http_init_log(const char* folder) {
  if (!folder) return -1;
  std::string path = folder;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return -1;
  Pool::Get().SetLogFolder(path);
  return 0;
}

int create_post_request(const char* url, netsling_post_callback done, const char* form_body, int,
                        int) {
  if (!url || !form_body) return -1;
  Job job;
  job.url = url;
  job.post = true;
  job.body = form_body;
  job.timeout_ms = Pool::Get().timeout_ms.load();
  job.done = [done](long status, const std::string& body) {
    if (done) done(static_cast<int>(status), body.c_str());
  };
  Pool::Get().Push(std::move(job));
  return 0;
}

int create_content_request(const char* url, netsling_content_handler handler, void* context, int) {
  return QueueContent(url, handler, context, false);
}

int create_content_request_utf8(const char* url, netsling_content_handler handler, void* context,
                                int) {
  return QueueContent(url, handler, context, true);
}

void http_set_timeout_ms(int milliseconds) {
  Pool::Get().timeout_ms = milliseconds < 1 ? kDefaultTimeoutMs : milliseconds;
}

}  // extern "C"

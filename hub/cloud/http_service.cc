/*
 * Runs HTTP(S) requests on one background thread through libcurl's multi interface. Submit builds
 * a Transfer and queues it under the mutex, then wakes the thread. Loop turns queued transfers
 * into configured easy handles with Setup, drives them with curl_multi_perform, and passes each
 * finished one to Complete, which fills the task's response and calls the completion. While a
 * transfer runs, libcurl calls Write, Header, Progress and Debug with the Transfer as user
 * pointer, and Write with Decide chooses whether body bytes go to the target file or stay in
 * memory. Start must come before any Submit; Stop ends the loop and completes leftovers as
 * aborted.
 */
#include "hub/cloud/http_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/file_ops.h"
#include "hub/cloud/curl_global.h"
#include "hub/core/hub_log.h"
#include "platform/pending_delete.h"

namespace tovu::hub {
namespace {

constexpr char kBuildFailed[] = "Build task failed";
constexpr char kStopped[] = "download service stopped";

// Opens in append mode so each flush lands after the earlier ones; false when opening or writing
// failed, which callers turn into a write error.
bool AppendToFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// "%a, %d %b %Y %H:%M:%S GMT" of a time in seconds since 1970.
std::string HttpDate(int64_t seconds) {
  using namespace std::chrono;
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Splits the time into a day and a time of day; e.g. 0 gives 1970-01-01, a Thursday (c_encoding
  // 4), at 00:00:00, so the text is "Thu, 01 Jan 1970 00:00:00 GMT".
  sys_seconds t{std::chrono::seconds(seconds)};
  sys_days day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<std::chrono::seconds> hms(t - day);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday(day).c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

// Empty for a null URL or one libcurl's URL parser rejects.
std::string HostOf(const char* url) {
  if (!url) return {};
  std::string host;
  CURLU* u = curl_url();
  char* part = nullptr;
  if (u && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  return host;
}

}  // namespace

// pending is shared with submitting threads under mu, while active and all easy handles are
// touched only on the service thread.
struct HttpService::Impl {
  // One request in flight: owns its easy handle, header list and MIME body, and is the user
  // pointer of every libcurl callback, so it must not move while its handle runs; holding it by
  // unique_ptr keeps its address fixed.
  struct Transfer {
    std::shared_ptr<HttpRequestTask> task;
    HttpCompletion done;
    HttpProgress progress;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    std::string target;
    // Body bytes not yet flushed to the target; for an error answer to a resumable download, a
    // capped copy of the error page.
    std::string buffer;
    bool resumable = false;
    int64_t offset = 0;           // bytes kept from an earlier try
    int64_t range_start = -1;     // start of the answer's Content-Range
    bool decided = false;         // the first body byte settled where bytes go
    bool to_target = true;        // body bytes belong in the target
    char error[CURL_ERROR_SIZE] = {};
    const HttpServiceOptions* options = nullptr;

    ~Transfer() {
      if (easy) curl_easy_cleanup(easy);
      if (mime) curl_mime_free(mime);
      if (headers) curl_slist_free_all(headers);
    }
  };

  HttpServiceOptions options;
  std::mutex mu;
  bool running = false;   // guarded by mu
  bool stopping = false;  // guarded by mu
  std::vector<std::unique_ptr<Transfer>> pending;  // guarded by mu
  CURLM* multi = nullptr;
  std::thread thread;
  // Keyed by easy handle so a CURLMSG_DONE message finds its transfer.
  std::map<CURL*, std::unique_ptr<Transfer>> active;  // service thread only

  // Builds the transfer outside the lock and queues it only while the service runs and is not
  // stopping; a refused transfer is dropped without calling done. The wakeup cuts short the loop's
  // poll so the request starts at once.
  bool Submit(std::shared_ptr<HttpRequestTask> task, HttpCompletion done, HttpProgress progress) {
    if (!task) return false;
    auto t = std::make_unique<Transfer>();
    t->task = std::move(task);
    t->done = std::move(done);
    t->progress = std::move(progress);
    t->options = &options;
    std::lock_guard<std::mutex> lock(mu);
    if (!running || stopping) return false;
    pending.push_back(std::move(t));
    curl_multi_wakeup(multi);
    return true;
  }

  // Where the first body byte of a resumable download goes: continue the
  // target, start it over, or keep an error answer out of it.
  static bool Decide(Transfer* t) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->decided = true;
    // Any other status keeps the body out of the target and collects it as an error page.
    t->to_target = status == 200 || status == 206;
    if (!t->to_target) return true;
    // Example: 1000 bytes kept and "Content-Range: bytes 1000-..." give range_start 1000, so the
    // bytes continue the file.
    if (status == 206 && t->range_start == t->offset) return true;
    // A 200 or a 206 from another start makes the kept bytes useless: offset drops to 0, which
    // also resets the progress counts, and the target is emptied.
    t->offset = 0;
    std::ofstream restart(t->target, std::ios::binary | std::ios::trunc);
    // Another part than asked for cannot be placed: this try ends, the next
    // one starts over.
    if (status == 206) t->to_target = false;
    // False makes Write return 0, so libcurl ends this try with a write error; that happens when
    // the target cannot be emptied and for every 206 that had to restart it.
    return static_cast<bool>(restart) && status == 200;
  }

  // Installed only for resumable downloads; records where the answer's Content-Range starts so
  // Decide can compare it with the kept length.
  static size_t Header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) t->range_start = -1;  // a new answer (redirect)
    constexpr std::string_view kName = "content-range:";
    // The name is compared case-insensitively; e.g. "Content-Range: bytes 500-999/2000" yields
    // 500, and a line that does not parse leaves -1, which matches no offset.
    if (line.size() > kName.size()) {
      std::string head(line.substr(0, kName.size()));
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (head == kName) {
        long long start = -1;
        if (std::sscanf(std::string(line.substr(kName.size())).c_str(), " bytes %lld-", &start) == 1)
          t->range_start = start;
      }
    }
    // Returning the full length tells libcurl the line was consumed; any other value aborts the
    // transfer.
    return size * count;
  }

  // Returning less than n makes libcurl stop with CURLE_WRITE_ERROR, which is how a failed Decide
  // or flush ends the try.
  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Non-resumable transfers never decide, so to_target stays true and every byte is collected.
    if (t->resumable && !t->decided && !Decide(t)) return 0;
    if (!t->to_target) {
      // An error page is kept only as far as a message needs it.
      if (t->buffer.size() < 65536) t->buffer.append(data, std::min<size_t>(n, 65536));
      return n;
    }
    // Flushes before appending, so the buffer holds at most the limit plus one piece of up to
    // CURL_MAX_WRITE_SIZE bytes. Without a target the whole body stays in memory.
    if (!t->target.empty() && t->buffer.size() > kDownloadBufferLimit) {
      if (!AppendToFile(t->target, t->buffer)) return 0;  // ends with a write error
      t->buffer.clear();
    }
    t->buffer.append(data, n);
    return n;
  }

  // Adds the kept bytes to both counts; e.g. 1000 kept and a remaining 500 give total 1500 and
  // received 1000 plus now. An unknown total stays 0, and a false answer returns nonzero, which
  // libcurl reports as CURLE_ABORTED_BY_CALLBACK.
  static int Progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const double kept = static_cast<double>(t->offset);
    return t->progress(t->task, total > 0 ? kept + static_cast<double>(total) : 0.0,
                       kept + static_cast<double>(now))
               ? 0
               : 1;
  }

  // Forwards only outgoing header text; libcurl calls it only because Setup also sets
  // CURLOPT_VERBOSE.
  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (type == CURLINFO_HEADER_OUT) t->options->on_request_header(std::string_view(data, size));
    return 0;
  }

  // False makes Loop complete the task with "Build task failed"; anything allocated so far is
  // freed by the Transfer destructor.
  bool Setup(Transfer* t) {
    HttpRequestTask& r = *t->task;
    t->easy = curl_easy_init();
    if (!t->easy) return false;
    if (r.user_data) {
      t->target = r.user_data->GetTargetPath();
      t->resumable = !t->target.empty() && r.user_data->Resumable();
    }
    if (t->resumable) {
      std::error_code ec;
      auto kept = std::filesystem::file_size(t->target, ec);
      // Only a non-empty regular file, checked without following a symlink, is continued;
      // otherwise offset stays 0 and the target is recreated below.
      if (!ec && kept > 0 && std::filesystem::is_regular_file(std::filesystem::symlink_status(t->target, ec)))
        t->offset = static_cast<int64_t>(kept);
    }
    // A fresh download starts from an empty target; the lambda lets RemoveOrSchedule schedule
    // deletion at the next restart, and a target that cannot be created, e.g. in a missing folder,
    // fails the set-up.
    if (t->offset == 0 && !t->target.empty()) {
      RemoveOrSchedule(t->target, [](const std::string& path) {
        return platform::ScheduleDeleteAtRestart(path);
      });
      std::ofstream create(t->target, std::ios::binary | std::ios::trunc);
      if (!create) return false;
    }
    // The empty "Expect:" line stops libcurl from adding its own Expect header to POSTs.
    for (const char* line : {"Pragma: no-cache", "Cache-Control: no-cache", "Connection: close",
                             "Accept: */*", "Expect:"})
      t->headers = curl_slist_append(t->headers, line);
    for (const auto& [name, value] : r.headers)
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    if (t->offset > 0) {
      const std::string range = "Range: bytes=" + std::to_string(t->offset) + "-";
      t->headers = curl_slist_append(t->headers, range.c_str());
    }
    CURL* e = t->easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    if (!ok) return false;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    if (r.timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout_ms));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::Write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    if (t->resumable) {
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::Header);
      curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    if (t->progress) {
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::Progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, t);
    }
    if (options.on_request_header) {
      curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Impl::Debug);
      curl_easy_setopt(e, CURLOPT_DEBUGDATA, t);
      curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    }
    // Form parts make a multipart POST, otherwise a non-empty body makes a plain POST, and neither
    // gives a GET.
    if (!r.form.empty()) {
      t->mime = curl_mime_init(e);
      for (const HttpFormPart& part : r.form) {
        curl_mimepart* p = curl_mime_addpart(t->mime);
        curl_mime_name(p, part.name.c_str());
        // A part with a file path is read from that file; one without sends value's bytes, named
        // as a file only when file_name is set.
        CURLcode added = part.file_path.empty()
                             ? curl_mime_data(p, part.value.data(), part.value.size())
                             : curl_mime_filedata(p, part.file_path.c_str());
        if (added == CURLE_OK && part.file_path.empty() && !part.file_name.empty())
          added = curl_mime_filename(p, part.file_name.c_str());
        if (added == CURLE_OK && !part.content_type.empty())
          added = curl_mime_type(p, part.content_type.c_str());
        if (added != CURLE_OK) return false;
      }
      curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    } else if (!r.post_body.empty()) {
      // The size is set first so COPYPOSTFIELDS copies exactly post_body.size() bytes, zero bytes
      // included.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.post_body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.post_body.c_str());
    }
    return true;
  }

  // Takes ownership so the easy handle is freed before the completion runs, and calls the
  // completion once.
  static void Complete(std::unique_ptr<Transfer> t, int result, const char* fixed_text) {
    HttpResponse& response = t->task->response;
    response.result_code = result;
    // Precedence: fixed text, then libcurl's detailed error buffer, then the code's generic text,
    // so error_text is filled even on success.
    if (fixed_text) {
      response.error_text = fixed_text;
    } else if (t->error[0]) {
      response.error_text = t->error;
    } else {
      const char* text = curl_easy_strerror(static_cast<CURLcode>(result));
      response.error_text = text ? text : "unknown error";
    }
    if (t->easy) {
      long status = 0;
      response.received =
          curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0;
      response.status = status;
      curl_off_t filetime = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_FILETIME_T, &filetime) == CURLE_OK && filetime >= 0)
        response.modified_time = HttpDate(filetime);
      curl_off_t received = 0;
      if (curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK)
        response.bytes_received = received;
      curl_off_t total_us = 0;
      if (curl_easy_getinfo(t->easy, CURLINFO_TOTAL_TIME_T, &total_us) == CURLE_OK)
        response.total_time_ms = total_us / 1000;
      char* effective = nullptr;
      if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK)
        response.final_host = HostOf(effective);
    }
    if (t->resumable) {
      // Everything received stays for the next try; an answer that says the
      // kept part does not fit the file starts the next try over.
      if (response.status == 416) {
        // Emptying the target makes the next try start with offset 0 instead of asking for the
        // same range again.
        std::ofstream restart(t->target, std::ios::binary | std::ios::trunc);
      } else if (t->to_target && !t->buffer.empty() && !AppendToFile(t->target, t->buffer) &&
                 response.result_code == 0) {
        response.result_code = CURLE_WRITE_ERROR;
        response.error_text = "the download could not be written";
      }
      // The kept bytes are on disk, so body ends empty; an error page stays in body for the
      // message.
      if (t->to_target) t->buffer.clear();
    }
    response.body = std::move(t->buffer);
    HttpCompletion done = std::move(t->done);
    std::shared_ptr<HttpRequestTask> task = t->task;
    t.reset();  // the handle goes before the caller sees the result
    if (done) done(std::move(task));
  }

  void Loop() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) break;
        // Swapping keeps the lock short; set-up runs without it.
        fresh.swap(pending);
      }
      for (auto& t : fresh) {
        // A transfer that fails set-up or is refused by the multi handle completes at once and
        // never enters active.
        if (!Setup(t.get()) || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          Complete(std::move(t), CURLE_FAILED_INIT, kBuildFailed);
          continue;
        }
        CURL* easy = t->easy;
        active[easy] = std::move(t);
      }
      int still = 0;
      if (curl_multi_perform(multi, &still) != CURLM_OK) {
        HUB_LOG("get_moudle") << "curl_multi_perform failed, download thread exit";
        // The drain below then completes everything as stopped and makes later Submit calls return
        // false.
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        // The handle leaves the multi before Complete frees the Transfer that owns it.
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        int result = msg->data.result;
        curl_multi_remove_handle(multi, easy);
        auto it = active.find(easy);
        if (it == active.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        Complete(std::move(t), result, nullptr);
      }
      // Waits up to a second for network activity or a wakeup from Submit or Stop.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Whatever was accepted completes once, as aborted.
    std::vector<std::unique_ptr<Transfer>> left;
    {
      std::lock_guard<std::mutex> lock(mu);
      // running turns false under the lock that Submit checks, so nothing queued after this drain
      // can be lost.
      running = false;
      left.swap(pending);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      left.push_back(std::move(t));
    }
    active.clear();
    for (auto& t : left) Complete(std::move(t), CURLE_ABORTED_BY_CALLBACK, kStopped);
  }
};

HttpService::HttpService(HttpServiceOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

HttpService::~HttpService() { Stop(); }

bool HttpService::Start() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A thread left joinable by a loop that ended on its own needs Stop before a new Start.
  if (impl_->running || impl_->thread.joinable()) return false;
  if (!EnsureCurlGlobalInit() || !(impl_->multi = curl_multi_init())) {
    std::fputs("curl_multi_init() call failed, download thread exit\n", stderr);
    return false;
  }
  impl_->running = true;
  // The thread gets the raw Impl pointer; Stop joins it before Impl can be destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->Loop(); });
  return true;
}

void HttpService::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->thread.joinable()) return;
    impl_->stopping = true;
    // The wakeup breaks curl_multi_poll so the loop sees stopping at its next pass.
    curl_multi_wakeup(impl_->multi);
  }
  // Joined outside the lock because the draining loop takes mu itself; every accepted transfer has
  // completed once join returns.
  impl_->thread.join();
  curl_multi_cleanup(impl_->multi);
  impl_->multi = nullptr;
  // Resetting both flags lets a later Start run the service again.
  impl_->running = false;
  impl_->stopping = false;
}

bool HttpService::SubmitDownload(std::shared_ptr<HttpRequestTask> task, HttpCompletion done,
                                 HttpProgress progress) {
  return impl_->Submit(std::move(task), std::move(done), std::move(progress));
}

// Without a progress callback libcurl's progress meter stays off.
bool HttpService::Submit(std::shared_ptr<HttpRequestTask> task, HttpCompletion done) {
  return impl_->Submit(std::move(task), std::move(done), nullptr);
}

}  // namespace tovu::hub

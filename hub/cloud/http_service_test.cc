/*
 * Exercises HttpService end to end against local HTTPS test servers: a large random download split
 * between file and caller, failures that report their cause, a multipart POST whose sent headers
 * are checked in order, and Stop with a request still running. Server behaviour such as status
 * codes and delays is set through SetOverrides JSON and reset to "{}" afterwards. Completions
 * gathers callbacks from the service thread under a mutex so the test thread can wait for them.
 */
#include "hub/cloud/http_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "hub/testing/cloud_test_support.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using testing::Service;
using testing::SetOverrides;

// Keeps Resumable() at its default false, so downloads through it always start from an empty file.
class TargetFile : public HttpRequestUserData {
 public:
  explicit TargetFile(std::string path) : path_(std::move(path)) {}
  std::string GetTargetPath() const override { return path_; }

 private:
  std::string path_;
};

// Collects completions; every wait has an upper bound so a lost callback
// fails instead of hanging.
class Completions {
 public:
  // The callback captures this, so the Completions object must outlive every request that uses it.
  HttpCompletion Callback() {
    return [this](std::shared_ptr<HttpRequestTask> task) {
      std::lock_guard<std::mutex> lock(mu_);
      done_.push_back(std::move(task));
      cv_.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    // False means fewer than count completions arrived within 60 seconds.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_.size() >= count; });
  }
  // Returns a copy taken under the lock, so callers can read it while completions still arrive.
  std::vector<std::shared_ptr<HttpRequestTask>> Done() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<HttpRequestTask>> done_;
};

// Trusts the test server's CA file; a service without it uses system CAs and rejects the test
// certificate.
HttpServiceOptions Trusting() {
  HttpServiceOptions options;
  options.ca_file = Service().ca_file();
  return options;
}

std::shared_ptr<HttpRequestTask> Download(const std::string& url, const std::string& target) {
  auto task = std::make_shared<HttpRequestTask>();
  task->url = url;
  task->timeout_ms = 60000;
  task->user_data = std::make_shared<TargetFile>(target);
  return task;
}

TEST(HttpService, BigDownloadGoesToTheFileInPiecesAndTheRestToTheCaller) {
  std::string packages = tovu::testing::MakeScratchDir("big_packages");
  // 12 MiB + 123 bytes exceeds the 5 MiB limit twice, so flushes happen and a remainder is left;
  // seeded random bytes make a misplaced piece show in the comparison.
  std::string bytes(12 * 1024 * 1024 + 123, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  ASSERT_TRUE(tovu::testing::WriteFile(packages + "/big.zip", bytes));
  testing::PackageService server;
  ASSERT_TRUE(server.Start(packages));

  std::string target = tovu::testing::MakeScratchDir("big_target") + "/big.zip";
  // An older file at the target checks that the download replaces it rather than appending.
  ASSERT_TRUE(tovu::testing::WriteFile(target, "an older download"));

  HttpService service(Trusting());
  ASSERT_TRUE(service.Start());
  Completions completions;
  std::mutex mu;
  double last_total = 0, last_received = 0;
  bool on_caller_thread = false;
  const std::thread::id caller = std::this_thread::get_id();
  ASSERT_TRUE(service.SubmitDownload(
      Download(server.https() + "/packages/big.zip", target), completions.Callback(),
      [&](std::shared_ptr<HttpRequestTask>, double total, double received) {
        std::lock_guard<std::mutex> lock(mu);
        // Every progress call is expected on the service thread, never on the test thread.
        on_caller_thread |= std::this_thread::get_id() == caller;
        last_total = total;
        last_received = received;
        return true;
      }));
  ASSERT_TRUE(completions.WaitFor(1));
  // Joining the thread ends all progress calls before the captured locals are read.
  service.Stop();
  ASSERT_EQ(1u, completions.Done().size());
  const HttpResponse& r = completions.Done()[0]->response;
  EXPECT_TRUE(r.received);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(0, r.result_code);
  EXPECT_EQ("127.0.0.1", r.final_host);
  EXPECT_NE(std::string::npos, r.modified_time.find(" GMT")) << r.modified_time;
  EXPECT_FALSE(on_caller_thread);
  // Nothing was kept from an earlier try, so total and received equal the file size.
  EXPECT_EQ(static_cast<double>(bytes.size()), last_total);
  EXPECT_EQ(static_cast<double>(bytes.size()), last_received);

  // The file holds the flushed pieces, the remainder is the caller's; the
  // older file is gone.
  std::string on_disk = tovu::testing::ReadFile(target);
  EXPECT_GT(on_disk.size(), kDownloadBufferLimit);
  EXPECT_GT(r.body.size(), 0u);
  // The remainder is what collected since the last flush: at most the limit plus one libcurl write
  // piece.
  EXPECT_LE(r.body.size(), kDownloadBufferLimit + CURL_MAX_WRITE_SIZE);
  EXPECT_TRUE(on_disk + r.body == bytes);
}

TEST(HttpService, FailuresCompleteOnceWithTheirCause) {
  HttpService service(Trusting());
  ASSERT_TRUE(service.Start());
  HttpService untrusting;
  ASSERT_TRUE(untrusting.Start());
  std::string folder = tovu::testing::MakeScratchDir("failures");
  const std::string package = Service().https() + "/packages/pdf_tools.zip";

  struct Case {
    const char* name;
    std::string overrides;
    HttpService* service;
    std::string url;
    std::string target;
    int64_t timeout_ms;
    bool abort_in_progress;
    bool received;
    long status;
    int result;
    const char* error_text;  // nullptr: not checked
  };
  // Each case has its own target file so no case sees another's leftovers.
  const Case cases[] = {
      {"server error status", R"({"packages":{"pdf_tools.zip":{"status":500}}})", &service,
       package, folder + "/a.zip", 60000, false, true, 500, CURLE_OK, nullptr},
      {"untrusted certificate", "{}", &untrusting, package, folder + "/b.zip", 60000, false, false,
       0, CURLE_PEER_FAILED_VERIFICATION, nullptr},
      {"aborted by the progress callback", "{}", &service, package, folder + "/c.zip", 60000, true,
       true, 200, CURLE_ABORTED_BY_CALLBACK, nullptr},
      {"time-out", R"({"packages":{"pdf_tools.zip":{"delay_ms":3000}}})", &service, package,
       folder + "/d.zip", 300, false, false, 0, CURLE_OPERATION_TIMEDOUT, nullptr},
      {"target folder missing", "{}", &service, package, folder + "/missing/e.zip", 60000, false,
       false, 0, CURLE_FAILED_INIT, "Build task failed"},
      {"not an http(s) address", "{}", &service, "file:///etc/passwd", folder + "/f.zip", 60000,
       false, false, 0, CURLE_UNSUPPORTED_PROTOCOL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOverrides(c.overrides);
    Completions completions;
    auto task = Download(c.url, c.target);
    task->timeout_ms = c.timeout_ms;
    HttpProgress progress;
    if (c.abort_in_progress)
      progress = [](std::shared_ptr<HttpRequestTask>, double, double received) {
        // Allows the transfer until body bytes arrive, then aborts it, so status 200 was already
        // received.
        return received == 0;
      };
    ASSERT_TRUE(c.service->SubmitDownload(task, completions.Callback(), progress));
    ASSERT_TRUE(completions.WaitFor(1));
    // The response is written before the completion pushes under the mutex that WaitFor takes, so
    // these reads see it.
    const HttpResponse& r = task->response;
    EXPECT_EQ(c.received, r.received);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.result, r.result_code) << r.error_text;
    if (c.error_text) {
      EXPECT_EQ(c.error_text, r.error_text);
    }
    // Even the 500 case, whose libcurl result is CURLE_OK, carries a non-empty error_text.
    EXPECT_FALSE(r.error_text.empty());
    if (c.url.rfind("file:", 0) == 0) {
      EXPECT_TRUE(r.body.empty());
    }
  }
  SetOverrides("{}");
  service.Stop();
  untrusting.Stop();
}

TEST(HttpService, FormPostWithHeaderLinesInOrder) {
  std::string sent;
  std::mutex mu;
  HttpServiceOptions options;
  options.ca_file = Service().ca_file();
  // Runs on the service thread, hence the mutex around sent.
  options.on_request_header = [&](std::string_view text) {
    std::lock_guard<std::mutex> lock(mu);
    sent += text;
  };
  HttpService service(options);
  ASSERT_TRUE(service.Start());
  std::string picture = tovu::testing::MakeScratchDir("form") + "/shot.png";
  ASSERT_TRUE(tovu::testing::WriteFile(picture, "PNG-bytes"));

  auto task = std::make_shared<HttpRequestTask>();
  task->url = Service().https() + "/api/soft/feedback";
  task->headers = {{"X-Extra", "1"}};
  // Two text parts and one file part read from picture.
  task->form = {{"soft", "tovu", "", "", ""}, {"content", "hello", "", "", ""},
                {"image1", "", picture, "", ""}};
  Completions completions;
  ASSERT_TRUE(service.Submit(task, completions.Callback()));
  ASSERT_TRUE(completions.WaitFor(1));
  service.Stop();
  EXPECT_EQ(200, task->response.status);
  EXPECT_NE(std::string::npos, task->response.body.find("ok")) << task->response.body;

  // The request line comes first and shows a POST, chosen because form parts were given.
  EXPECT_EQ(0u, sent.find("POST /api/soft/feedback HTTP/1.1\r\n")) << sent;
  size_t at = 0;
  for (const char* line : {"Pragma: no-cache", "Cache-Control: no-cache", "Connection: close",
                           "Accept: */*", "X-Extra: 1"}) {
    SCOPED_TRACE(line);
    // Each line is searched with its CRLFs so partial matches do not count, and must follow the
    // previous one.
    size_t found = sent.find(std::string("\r\n") + line + "\r\n");
    ASSERT_NE(std::string::npos, found) << sent;
    EXPECT_LT(at, found);
    at = found;
  }
  // Setup's empty "Expect:" line keeps libcurl from sending one.
  EXPECT_EQ(std::string::npos, sent.find("Expect:"));
  EXPECT_NE(std::string::npos, sent.find("Content-Type: multipart/form-data"));

  // The picture arrived as a file part.
  namespace fs = std::filesystem;
  // The test looks for the picture in the feedback folder beside the test server's database.
  fs::path feedback = fs::path(Service().database()).parent_path() / "feedback";
  bool stored = false;
  for (const auto& entry : fs::recursive_directory_iterator(feedback))
    stored |= entry.path().filename() == "1-shot.png" &&
              tovu::testing::ReadFile(entry.path().string()) == "PNG-bytes";
  EXPECT_TRUE(stored);
}

TEST(HttpService, StopCompletesRunningTransfersOnceAndRefusesNewOnes) {
  // A 5 s server delay keeps the transfer running when Stop is called.
  SetOverrides(R"({"packages":{"cad_tools.zip":{"delay_ms":5000}}})");
  HttpService service(Trusting());
  // Refused before Start, so the null completion is never needed.
  EXPECT_FALSE(service.Submit(std::make_shared<HttpRequestTask>(), nullptr));  // not started
  ASSERT_TRUE(service.Start());
  Completions completions;
  auto task = Download(Service().https() + "/packages/cad_tools.zip",
                       tovu::testing::MakeScratchDir("stop") + "/cad_tools.zip");
  ASSERT_TRUE(service.SubmitDownload(task, completions.Callback(), nullptr));
  service.Stop();
  // Stop drains and joins, so the aborted completion has already arrived without waiting.
  ASSERT_EQ(1u, completions.Done().size());
  EXPECT_NE(0, task->response.result_code);
  // No answer arrived within the server's delay.
  EXPECT_FALSE(task->response.received);
  EXPECT_FALSE(service.Submit(std::make_shared<HttpRequestTask>(), completions.Callback()));
  SetOverrides("{}");
}

}  // namespace
}  // namespace tovu::hub

/*
 * Tests FetchCloudDocument and CDownloadFileThread against a test service whose answers are
 * steered by JSON passed to SetOverrides. The fetch tests check which source answers for each
 * status, body, delay and certificate, and which response code is reported. The sources are the
 * web, the init.json in the install folder, or none. The worker test checks two things: documents
 * reach the sink on thread kMainThreadId through a weak pointer, and a result for a sink destroyed
 * before it arrives never reaches OnCloudConfig. The overrides are shared process state, so the
 * tests set them back to "{}" before or after use.
 */
#include "hub/cloud/download_file_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "common/text.h"
#include "hub/cloud/cloud_tables.h"
#include "hub/testing/cloud_test_support.h"
#include "hub/core/catalogue.h"
#include "hub/core/hub_messages.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

using testing::HubThreads;
using testing::Service;
using testing::SetOverrides;

// A local init.json with a single "pdf_tools" entry. Its dl_url is what the kLocal rows check,
// which proves the fallback document came from this file and not from the service.
constexpr char kLocalDocument[] =
    R"({"mod_info":[{"id":"pdf_tools","version":"0.0.0.1","dl_url":"https://local/pdf.zip"}]})";

TEST(FetchCloudDocument, SuccessRuleAndLocalFallback) {
  // One row per outcome: the overrides for the service's init response, whether init.json is
  // written, whether the real CA file is given, the time-out, and the expected source and response
  // code.
  struct Case {
    const char* name;
    std::string overrides;
    bool local_copy;
    bool trust_ca;
    long timeout_ms;
    CloudSource source;
    long code;
  };
  // The rows spell out the success rule. 200 and 201 are taken from the web; 204 and 500 fall
  // back. A 200 with a malformed body falls back but still reports 200. A time-out (300 ms against
  // a 1500 ms delay) or an unverifiable certificate reports code 0.
  const Case cases[] = {
      {"200 from the web", "{}", true, true, 30000, CloudSource::kWeb, 200},
      {"201 counts as success", R"({"init":{"status":201}})", true, true, 30000, CloudSource::kWeb,
       201},
      {"204 falls back", R"({"init":{"status":204}})", true, true, 30000, CloudSource::kLocal, 204},
      {"500 falls back", R"({"init":{"status":500}})", true, true, 30000, CloudSource::kLocal, 500},
      {"malformed body falls back", R"({"init":{"body":"{not json"}})", true, true, 30000,
       CloudSource::kLocal, 200},
      {"no local copy either", R"({"init":{"status":500}})", false, true, 30000,
       CloudSource::kNone, 500},
      {"time-out falls back", R"({"init":{"delay_ms":1500}})", true, true, 300,
       CloudSource::kLocal, 0},
      {"untrusted certificate is no response", "{}", true, false, 30000, CloudSource::kLocal, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scratch folder per row, so an init.json written for one row cannot answer for
    // another.
    std::string folder = tovu::testing::MakeScratchDir("fetch");
    if (c.local_copy) {
      ASSERT_TRUE(tovu::testing::WriteFile(folder + "/init.json", kLocalDocument));
    }
    SetOverrides(c.overrides);
    CloudFetchOptions options;
    options.url = CloudDocumentUrl(Service().https(), "");
    options.install_folder = folder;
    // A CA path that does not exist, so the service's certificate cannot be verified.
    options.ca_file = c.trust_ca ? Service().ca_file() : folder + "/no-such-ca.pem";
    options.timeout_ms = c.timeout_ms;
    CloudFetchResult result = FetchCloudDocument(options);
    EXPECT_EQ(c.source, result.source);
    EXPECT_EQ(c.code, result.response_code);
    // A document exists exactly when some source answered; only the row with neither a successful
    // response nor a local copy gets kNone and no document.
    ASSERT_EQ(c.source != CloudSource::kNone, result.document.has_value());
    if (c.source == CloudSource::kWeb) {
      // The service's generated document: nine categories and the hub.
      EXPECT_EQ(10u, result.document->mod_info.size());
      // The web document also carries the "tovu" service contact.
      EXPECT_EQ(1u, result.document->service_contacts.count("tovu"));
    } else if (c.source == CloudSource::kLocal) {
      EXPECT_EQ("https://local/pdf.zip", result.document->mod_info.at("pdf_tools").dl_url);
    }
  }
  // Restores the default overrides so the following tests get the service's plain response.
  SetOverrides("{}");
}

TEST(FetchCloudDocument, ServiceDownUsesTheLocalCopy) {
  std::string folder = tovu::testing::MakeScratchDir("fetch_down");
  ASSERT_TRUE(tovu::testing::WriteFile(folder + "/init.json", kLocalDocument));
  CloudFetchOptions options;
  // An address where the connection is expected to fail, so no HTTP status arrives and
  // response_code stays 0 while init.json answers.
  options.url = "https://127.0.0.1:1/paypage/tovu/init.json";
  options.install_folder = folder;
  CloudFetchResult result = FetchCloudDocument(options);
  EXPECT_EQ(CloudSource::kLocal, result.source);
  EXPECT_EQ(0, result.response_code);
}

// The installation's own init.json (written at build time from the packages
// the service serves) stands in for the service: with the service out of
// reach every tool is still listed with its package and the contact is known.
TEST(FetchCloudDocument, InstalledLocalDocumentListsWhatTheServiceServes) {
#ifndef TOVU_LOCAL_CLOUD_DOCUMENT
  // Skipped when TOVU_LOCAL_CLOUD_DOCUMENT, the path of the installed init.json, is not defined at
  // build time.
  GTEST_SKIP() << "built without the service and its packages";
#else
  std::string folder = tovu::testing::MakeScratchDir("installed_document");
  ASSERT_TRUE(tovu::testing::WriteFile(folder + "/init.json",
                                       tovu::testing::ReadFile(TOVU_LOCAL_CLOUD_DOCUMENT)));
  CloudFetchOptions options;
  options.url = "https://127.0.0.1:1/paypage/tovu/init.json";
  options.install_folder = folder;
  CloudFetchResult local = FetchCloudDocument(options);
  // The unreachable address forces the installed copy to answer; the second fetch below gets the
  // same document from the service for comparison.
  ASSERT_EQ(CloudSource::kLocal, local.source);

  SetOverrides("{}");
  options.url = CloudDocumentUrl(Service().https(), "");
  options.ca_file = Service().ca_file();
  CloudFetchResult web = FetchCloudDocument(options);
  ASSERT_EQ(CloudSource::kWeb, web.source);

  // The same packages: ids, names, versions, sizes and the path of each
  // address; only the host differs (the service's test port).
  auto path_of = [](const std::string& url) { return url.substr(url.find("/packages/")); };
  ASSERT_EQ(web.document->mod_info.size(), local.document->mod_info.size());
  // Each served id must exist locally with the same name, version and size. Addresses are compared
  // from "/packages/" onward, so only the host may differ.
  for (const auto& [id, served] : web.document->mod_info) {
    SCOPED_TRACE(id);
    auto it = local.document->mod_info.find(id);
    ASSERT_NE(it, local.document->mod_info.end());
    const ModInfo& mine = it->second;
    EXPECT_EQ(served.name, mine.name);
    EXPECT_EQ(served.version, mine.version);
    EXPECT_EQ(served.updatesize, mine.updatesize);
    EXPECT_EQ(path_of(served.dl_url), path_of(mine.dl_url));
    EXPECT_EQ(0u, mine.dl_url.rfind("https://", 0));
  }
  EXPECT_EQ(web.document->service_contacts, local.document->service_contacts);

  // Applying the local document must give every tool category a package URL and give the tables a
  // service contact, so the installation works with the service down.
  CloudTables tables(folder);
  tables.Apply(std::move(*local.document));
  for (std::u16string_view category : ToolCategories())
    EXPECT_FALSE(tables.PackageUrl(category).empty()) << Utf16ToUtf8(category);
  EXPECT_FALSE(tables.ServiceContact().empty());
#endif
}

TEST(FetchCloudDocument, HeaderLinesInOrderOnTheTestPath) {
  SetOverrides("{}");
  std::string sent;
  CloudFetchOptions options;
  // The "tovutest" argument makes CloudDocumentUrl pick the test document; the request line
  // checked below names init_test.json.
  options.url = CloudDocumentUrl(Service().https(), "tovutest");
  options.install_folder = tovu::testing::MakeScratchDir("fetch_headers");
  options.ca_file = Service().ca_file();
  // The observer receives the request head text as it is sent; concatenated, it is the whole head.
  options.on_request_header = [&](std::string_view text) { sent += text; };
  EXPECT_EQ(CloudSource::kWeb, FetchCloudDocument(options).source);
  // Position 0 means the request line comes first.
  EXPECT_EQ(0u, sent.find("GET /paypage/tovu/init_test.json HTTP/1.1\r\n")) << sent;
  // Each header is searched with the preceding CRLF and its own CRLF, so it cannot match inside
  // another header; the positions then fix the order Accept, Content-Type, charset.
  size_t accept = sent.find("\r\nAccept:application/json\r\n");
  size_t type = sent.find("\r\nContent-Type:application/x-www-form-urlencoded\r\n");
  size_t charset = sent.find("\r\ncharset:utf-8\r\n");
  ASSERT_NE(std::string::npos, accept) << sent;
  ASSERT_NE(std::string::npos, type) << sent;
  ASSERT_NE(std::string::npos, charset) << sent;
  EXPECT_LT(accept, type);
  EXPECT_LT(type, charset);
}

// A sink that checks it runs on thread kMainThreadId and hands the document to a borrowed promise,
// which must outlive it. Each sink takes one document: a second set_value on the same promise
// throws std::future_error.
class RecordingSink : public CloudConfigSink {
 public:
  explicit RecordingSink(std::promise<CloudConfig>* delivered) : delivered_(delivered) {}
  void OnCloudConfig(CloudConfig document) override {
    // value_or(-1) turns a thread without an id into a failed check instead of an exception.
    EXPECT_EQ(kMainThreadId, taskkit::CurrentThreadId().value_or(-1));
    delivered_->set_value(std::move(document));
  }

 private:
  std::promise<CloudConfig>* delivered_;
};

TEST(CDownloadFileThread, DeliversOnThreadZeroAndDropsResultsForAGoneOwner) {
  // Provides the hub threads, including kMainThreadId, where deliveries are posted and where RunOn
  // runs the test's steps.
  HubThreads threads;
  SetOverrides("{}");
  std::string folder = testing::MakeInstallFolder("worker");
  std::string url = CloudDocumentUrl(Service().https(), "");

  std::promise<CloudConfig> delivered;
  auto sink = std::make_unique<RecordingSink>(&delivered);
  {
    CDownloadFileThread worker(url, "", CDownloadFileThread::kServiceRequest, folder,
                               Service().ca_file());
    worker.StartRequest(CDownloadFileThread::kCloudDocument, sink->GetCloudSinkWeakPtr());
    // Blocks until OnCloudConfig has run on thread kMainThreadId; the worker is destroyed at the
    // end of this block.
    CloudConfig doc = delivered.get_future().get();
    EXPECT_EQ(10u, doc.mod_info.size());
  }

  // Owner destroyed (on thread 0) before the result comes: nothing runs. The
  // worker fetches for the gone owner and then for a live one; results reach
  // thread 0 in that order, so once the live one has its document the gone
  // owner's result has certainly been posted and dropped.
  std::promise<CloudConfig> late;
  sink = std::make_unique<RecordingSink>(&late);
  taskkit::WeakPtr<CloudConfigSink> weak = sink->GetCloudSinkWeakPtr();
  // The sink is destroyed on thread kMainThreadId, its owner's thread, so |weak| no longer reaches
  // it when the result comes.
  HubThreads::RunOn(kMainThreadId, [&] { sink.reset(); });
  std::promise<void> first_sent;
  std::atomic<int> requests{0};
  {
    CDownloadFileThread worker(url, "", CDownloadFileThread::kServiceRequest, folder,
                               Service().ca_file());
    // Counts every request head sent; only the first call sets |first_sent|, so the promise is set
    // once however many requests follow.
    worker.SetRequestHeaderObserver([&](std::string_view) {
      if (requests.fetch_add(1) == 0) first_sent.set_value();
    });
    worker.StartRequest(CDownloadFileThread::kCloudDocument, weak);
    first_sent.get_future().wait();  // the worker holds the gone owner's request
    std::promise<CloudConfig> next;
    std::unique_ptr<RecordingSink> live;
    taskkit::WeakPtr<CloudConfigSink> live_weak;
    // The live sink is made on thread kMainThreadId, like the one it follows.
    HubThreads::RunOn(kMainThreadId, [&] {
      live = std::make_unique<RecordingSink>(&next);
      live_weak = live->GetCloudSinkWeakPtr();
    });
    // Queued behind the gone owner's request, so its result is delivered after that one.
    worker.StartRequest(CDownloadFileThread::kCloudDocument, live_weak);
    EXPECT_EQ(10u, next.get_future().get().mod_info.size());
    // Destroyed on thread kMainThreadId before the worker leaves scope.
    HubThreads::RunOn(kMainThreadId, [&] { live.reset(); });
  }
  // A zero wait that times out shows |late| never got a value, so the dropped result never reached
  // OnCloudConfig.
  EXPECT_EQ(std::future_status::timeout,
            late.get_future().wait_for(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tovu::hub

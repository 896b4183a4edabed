// "下载模板" against the real web service: the file lands in the download
// folder whole, and the page hears the progress and the result.
#include "hub/cloud/template_download.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <mutex>

#include "common/text.h"
#include "hub/testing/cloud_test_support.h"
#include "hub/core/hub_messages.h"
#include "hub/testing/recording_cloud_host.h"
#include "tests/support/hermetic.h"

namespace tovu::hub {
namespace {

namespace fs = std::filesystem;
using testing::HubThreads;
using testing::Service;

// Only a URL that is exactly the given host followed by "/muban/download/" and an id counts as a
// template download: a trailing path, a query, another port and a host that merely starts with the
// given one (":84430") are all refused, and an empty host refuses every URL.
TEST(TemplateDownload, AddressesFileNamesAndFreePaths) {
  const std::string host = "https://127.0.0.1:8443";
  struct Case {
    const char* name;
    std::string url;
    bool is_template;
  } cases[] = {
      {"template file", host + "/muban/download/3", true},
      {"no id", host + "/muban/download/", false},
      {"more after the id", host + "/muban/download/3/../../admin", false},
      {"query", host + "/muban/download/3?x=1", false},
      {"another host", "https://127.0.0.1:9443/muban/download/3", false},
      {"host as a prefix of another", host + "0/muban/download/3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.is_template, IsTemplateDownloadUrl(c.url, host)) << c.name;
  EXPECT_FALSE(IsTemplateDownloadUrl("/muban/download/3", "")) << "no web host";

  // TemplateFileName appends ".zip", turns separators and control characters into "_" and uses
  // "模板" for an empty name; "/../etc/passwd" keeps its dots but loses every slash, so the result
  // stays one plain name.
  EXPECT_EQ("年度工作总结.zip", TemplateFileName("年度工作总结"));
  EXPECT_EQ("_.._etc_passwd.zip", TemplateFileName("/../etc/passwd"));
  EXPECT_EQ("a_b.zip", TemplateFileName("a\nb"));
  EXPECT_EQ("模板.zip", TemplateFileName(""));

  // FreeFilePath hands back the name itself while it is free; with "t.zip" taken, "t (2).zip"
  // would be next, but its ".part" file already exists, so the answer moves on to "t (3).zip".
  const std::string folder = tovu::testing::MakeScratchDir("free");
  EXPECT_EQ(folder + "/t.zip", FreeFilePath(folder, "t.zip"));
  tovu::testing::WriteFile(folder + "/t.zip", "x");
  tovu::testing::WriteFile(folder + "/t (2).zip.part", "x");
  EXPECT_EQ(folder + "/t (3).zip", FreeFilePath(folder, "t.zip")) << "a download under way holds its name";
}

// The page's calls, as they arrive on thread 0: each one JSON text for the
// template download function.
class DownloadPage : public testing::RecordingCloudHost {
 public:
  // Each recorded page call must be the template download function with one JSON text; a call that
  // fails those checks records a failure but still adds a null value, so the count of calls stays
  // true.
  std::vector<Json::Value> Calls() {
    std::vector<Json::Value> calls;
    for (const PageCall& call : PageCalls()) {
      Json::Value v;
      EXPECT_EQ(kPageTemplateDownload, call.name);
      EXPECT_TRUE(call.texts.size() == 1 && Json::Reader().parse(Utf16ToUtf8(call.texts[0]), v));
      calls.push_back(v);
    }
    return calls;
  }
  // The last call about |url| with a final state, or null.
  Json::Value Final(const std::string& url) {
    // Walks newest first and skips "progress" entries, so a later finished download of the same
    // URL replaces what an earlier one reported.
    const std::vector<Json::Value> calls = Calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if ((*it)["url"] == url && (*it)["state"] != "progress") return *it;
    return Json::Value();
  }
};

TEST(TemplateDownload, SavesTheFileInTheDownloadFolderAndTellsThePage) {
  HubThreads threads;
  // The service gets the test service's CA file, so the HTTPS download passes TLS verification.
  HttpServiceOptions options;
  options.ca_file = Service().ca_file();
  auto service = std::make_shared<HttpService>(options);
  ASSERT_TRUE(service->Start());
  DownloadPage page;
  const std::string folder = tovu::testing::MakeScratchDir("downloads");
  const std::string good = Service().https() + "/muban/download/3";
  const std::string missing = Service().https() + "/muban/download/999";
  std::unique_ptr<TemplateDownloader> downloader;
  // The downloader is made, started and later destroyed on the main thread; the test keeps to that
  // thread for every call into it.
  HubThreads::RunOn(kMainThreadId, [&] {
    downloader = std::make_unique<TemplateDownloader>(&page, service, Service().https());
    EXPECT_TRUE(downloader->Start(good, "年度工作总结", folder));
    EXPECT_TRUE(downloader->Start(missing, "不存在", folder));
    EXPECT_FALSE(downloader->Start("https://example.com/muban/download/3", "x", folder))
        << "not the web host: left to the caller";
  });
  // Waits until both the good and the missing template have reported a final state, whichever ends
  // first.
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return !page.Final(good).isNull() && !page.Final(missing).isNull(); }));

  const Json::Value done = page.Final(good);
  EXPECT_EQ("done", done["state"].asString());
  EXPECT_EQ(folder + "/年度工作总结.zip", done["file"].asString());
  // The reference copy is fetched over plain HTTP; the size check keeps two empty or tiny bodies
  // from matching by accident.
  const std::string expected = testing::HttpGetBody(Service().http() + "/muban/download/3");
  ASSERT_GT(expected.size(), 100u);
  EXPECT_EQ(expected, tovu::testing::ReadFile(folder + "/年度工作总结.zip")) << "the whole file";
  EXPECT_EQ("progress", page.Calls().front()["state"].asString()) << "the page shows it started";

  const Json::Value failed = page.Final(missing);
  EXPECT_EQ("failed", failed["state"].asString());
  EXPECT_EQ("服务器答复 404", failed["error"].asString());
  EXPECT_FALSE(fs::exists(folder + "/不存在.zip"));
  EXPECT_FALSE(fs::exists(folder + "/不存在.zip.part")) << "a failed transfer leaves nothing";

  // A second download of the same template does not overwrite the first.
  HubThreads::RunOn(kMainThreadId, [&] { downloader->Start(good, "年度工作总结", folder); });
  // Final(good) returns the newest final call, so its file changing from the first one shows the
  // second download has ended.
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return page.Final(good)["file"].asString() != done["file"].asString(); }));
  EXPECT_EQ(folder + "/年度工作总结 (2).zip", page.Final(good)["file"].asString());

  // The downloader is destroyed on the main thread before the service stops, so no transfer is
  // still using the service.
  HubThreads::RunOn(kMainThreadId, [&] { downloader.reset(); });
  service->Stop();
}

}  // namespace
}  // namespace tovu::hub

/*
 * Tests the template gallery from parsing up to the page: ordering, duplicates and caps of the
 * list and detail parse, the form body whatever the token, picture URL encoding and file names,
 * picture storage through a recording fetcher, and the pruning of numeric folders, symlinks
 * included. FetchPicture is run against the test service and loopback pages to check its protocol,
 * kind and size limits, and PostToService is checked against its answer cap. A CloudDocumentPart
 * with a recording host shows when lists, errors and details reach the page and how list retries
 * are counted and delayed. The last tests send real list and detail requests through
 * CDownloadFileThread, the detail one with a session token taken from the test service's sign-in
 * flow.
 */
#include "hub/cloud/template_gallery.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "common/crypto.h"
#include "hub/cloud/cloud_parts.h"
#include "hub/testing/cloud_test_support.h"
#include "hub/cloud/download_file_thread.h"
#include "common/text.h"
#include "hub/core/hub_messages.h"
#include "hub/testing/recording_cloud_host.h"
#include "tests/support/hermetic.h"
#include "tests/support/loopback_page.h"

namespace tovu::hub {
namespace {

namespace fs = std::filesystem;
using testing::HubThreads;
using testing::Service;

TEST(TemplateGallery, ListParseKeepsOneTemplatePerIdInAscendingOrder) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> json;
  };
  // A nullopt json means the parse itself must fail; otherwise the expected text shows the page
  // form: ascending ids written as strings.
  const Case cases[] = {
      {"duplicate ids: the first stays, ascending id",
       R"({"code":200,"msg":"ok","data":{"list":[
           {"id":9,"name":"乙","num":"12","cover":"http://h/9.png"},
           {"id":3,"name":"甲","num":"8","cover":"http://h/3.png"},
           {"id":9,"name":"dup","num":"1","cover":"http://h/x.png"}]}})",
       R"([{"cover":"http://h/3.png","id":"3","name":"甲","num":"8"},)"
       R"({"cover":"http://h/9.png","id":"9","name":"乙","num":"12"}])"},
      {"missing members read as 0 and empty", R"({"data":{"list":[{"name":7}]}})",
       R"([{"cover":"","id":"0","name":"","num":""}])"},
      {"list that is no array", R"({"data":{"list":{"id":1}}})", "[]"},
      {"no data", R"({"code":500})", "[]"},
      {"not JSON", "{not json", std::nullopt},
      {"root not an object", "[1,2]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TemplateList> list = ParseTemplateList(c.text);
    ASSERT_EQ(c.json.has_value(), list.has_value());
    if (list) {
      EXPECT_EQ(*c.json, TemplateListJson(*list));
    }
  }
}

TEST(TemplateGallery, DetailParseAndPageJson) {
  // The integer 7 among the images must become "", and the recommendations 8 then 6 must come out
  // in ascending order.
  std::optional<TemplateDetail> d = ParseTemplateDetail(
      R"({"code":200,"msg":"ok","data":{"id":5,"name":"年终总结","cover":"http://h/c.png",
          "images":["http://h/1.png",7,"http://h/2.png"],"num":"20",
          "downloadurl":"https://h/get/5","code":"ab12",
          "recommends":[{"id":8,"name":"R8","num":"3","cover":"http://h/8.png"},
                        {"id":6,"name":"R6","num":"4","cover":"http://h/6.png"}]}})");
  ASSERT_TRUE(d);
  EXPECT_EQ(
      R"({"code":"ab12","cover":"http://h/c.png","downloadurl":"https://h/get/5","id":"5",)"
      R"("images":["http://h/1.png","","http://h/2.png"],"name":"年终总结","num":"20",)"
      R"("recommends":[{"cover":"http://h/6.png","id":"6","name":"R6","num":"4"},)"
      R"({"cover":"http://h/8.png","id":"8","name":"R8","num":"3"}]})",
      TemplateDetailJson(*d));
  // A refused detail (no session) carries no data: nothing for the page.
  EXPECT_FALSE(ParseTemplateDetail(R"({"code":401,"msg":"请先登录","data":null})"));
  EXPECT_FALSE(ParseTemplateDetail("<html>"));
}

TEST(TemplateGallery, DetailBodyKeepsItsFormWhateverTheToken) {
  struct Case {
    const char* name;
    const char* token;
    const char* body;
  };
  // Each token must end up in the one jwt field: "&" and "=" become %26 and %3D, and "+", space
  // and "%" become %2B, %20 and %25.
  const Case cases[] = {
      {"no session token", "", "soft=tovu&id=42&jwt="},
      {"plain token", "eyJ.abc-_~", "soft=tovu&id=42&jwt=eyJ.abc-_~"},
      {"token with & and =", "a&id=1&jwt=b", "soft=tovu&id=42&jwt=a%26id%3D1%26jwt%3Db"},
      {"plus, space and percent", "a+b c%", "soft=tovu&id=42&jwt=a%2Bb%20c%25"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.body, TemplateDetailBody(42, c.token)) << c.name;
}

TEST(TemplateGallery, PictureAddressesAndNames) {
  // The port's colon and the host are kept as they are; only the path parts are encoded, and an
  // all-ASCII URL comes back unchanged.
  EXPECT_EQ("http://127.0.0.1:8080/%E5%B0%81%E9%9D%A2/a%20b.png",
            EncodePictureUrl("http://127.0.0.1:8080/封面/a b.png"));
  EXPECT_EQ("https://h/muban/img/1/cover.svg", EncodePictureUrl("https://h/muban/img/1/cover.svg"));

  struct Case {
    const char* url;
    const char* name;
  };
  // Every unusable name falls back to "picture3", the index passed in.
  const Case cases[] = {
      {"http://h/a/cover.png", "cover.png"},
      {"http://h/a/cover.png?size=2#top", "cover.png"},
      {"http://h/a/封面.png", "封面.png"},
      {"http://h/a/..", "picture3"},
      {"http://h/a/.", "picture3"},
      {"http://h/a/", "picture3"},
      {"http://h", "picture3"},
      {"http://h/a/..\\..\\evil.png", "picture3"},
      {"http://h/a/c:evil", "picture3"},
      {"http://h/a/x\ny.png", "picture3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name, PictureFileName(c.url, 3)) << c.url;
}

// Writes the URL it was asked for into the file; fails for URLs holding
// "broken".
struct RecordingFetcher {
  std::vector<std::string> urls;
  bool operator()(const std::string& url, const std::string& file) {
    urls.push_back(url);
    if (url.find("broken") != std::string::npos) return false;
    return tovu::testing::WriteFile(file, url);
  }
};

TEST(TemplateGallery, ListPicturesLandPerTemplate) {
  GalleryFolders folders{tovu::testing::MakeScratchDir("gallery_list")};
  std::optional<TemplateList> list = ParseTemplateList(
      R"({"data":{"list":[{"id":1,"cover":"http://h/a/cover.png"},
                          {"id":2,"cover":"http://h/b/cover.png"},
                          {"id":3,"cover":"http://h/封面/图.png"},
                          {"id":4,"cover":"http://h/broken/x.png"},
                          {"id":5,"cover":"http://h/a/.."}]}})");
  ASSERT_TRUE(list);
  RecordingFetcher fetcher;
  // std::ref makes the PictureFetcher call this fetcher rather than a copy, so fetcher.urls
  // records the calls.
  ASSERT_TRUE(StoreListPictures(folders, std::ref(fetcher), &*list));
  // Template 4's failed fetch keeps its URL, and template 5's ".." name falls back to "picture0",
  // the index used for covers.
  EXPECT_EQ(
      R"([{"cover":"muban/1/cover.png","id":"1","name":"","num":""},)"
      R"({"cover":"muban/2/cover.png","id":"2","name":"","num":""},)"
      R"({"cover":"muban/3/图.png","id":"3","name":"","num":""},)"
      R"({"cover":"http://h/broken/x.png","id":"4","name":"","num":""},)"
      R"({"cover":"muban/5/picture0","id":"5","name":"","num":""}])",
      TemplateListJson(*list));
  // The same name in two templates: two files, each its own picture.
  EXPECT_EQ("http://h/a/cover.png",
            tovu::testing::ReadFile(folders.TemplateFolder(1) + "/cover.png"));
  EXPECT_EQ("http://h/b/cover.png",
            tovu::testing::ReadFile(folders.TemplateFolder(2) + "/cover.png"));
  // Non-ASCII path parts go out percent-encoded.
  EXPECT_EQ("http://h/%E5%B0%81%E9%9D%A2/%E5%9B%BE.png", fetcher.urls[2]);
  EXPECT_TRUE(fs::exists(folders.TemplateFolder(3) + "/图.png"));
  // Nothing lands outside the template's folder.
  EXPECT_TRUE(fs::exists(folders.TemplateFolder(5) + "/picture0"));
  // Five folders, one per template, including 4, whose picture failed.
  EXPECT_EQ(5, std::distance(fs::directory_iterator(folders.Gallery()), fs::directory_iterator()));
}

TEST(TemplateGallery, DetailPicturesAndFolderFailure) {
  GalleryFolders folders{tovu::testing::MakeScratchDir("gallery_detail")};
  std::optional<TemplateDetail> d = ParseTemplateDetail(
      R"({"data":{"id":5,"cover":"http://h/5/cover.png",
          "images":["http://h/5/d1.png","http://h/broken/d2.png","http://h/5/d1.png?v=2"],
          "recommends":[{"id":6,"cover":"http://h/6/cover.png"}]}})");
  ASSERT_TRUE(d);
  RecordingFetcher fetcher;
  ASSERT_TRUE(StoreDetailPictures(folders, std::ref(fetcher), &*d));
  // "d1.png?v=2" loses its query and lands on the same stored path as the first image.
  EXPECT_EQ((std::vector<std::string>{"muban/5/detail/d1.png", "http://h/broken/d2.png",
                                      "muban/5/detail/d1.png"}),
            d->images);
  EXPECT_EQ("muban/5/cover.png", d->cover);
  EXPECT_EQ("muban/6/cover.png", d->recommends.at(6).cover);
  EXPECT_TRUE(fs::exists(folders.DetailFolder(5) + "/d1.png"));
  EXPECT_TRUE(fs::exists(folders.TemplateFolder(6) + "/cover.png"));

  // A file where the detail folder belongs: the detail stops.
  GalleryFolders blocked{tovu::testing::MakeScratchDir("gallery_blocked")};
  fs::create_directories(blocked.TemplateFolder(5));
  ASSERT_TRUE(tovu::testing::WriteFile(blocked.DetailFolder(5), "x"));
  TemplateDetail plain;
  plain.id = 5;
  EXPECT_FALSE(StoreDetailPictures(blocked, std::ref(fetcher), &plain));
}

TEST(TemplateGallery, PicturesOnlyOverHttp) {
  std::string folder = tovu::testing::MakeScratchDir("gallery_fetch");
  ASSERT_TRUE(tovu::testing::WriteFile(folder + "/secret", "s"));
  EXPECT_FALSE(FetchPicture("file://" + folder + "/secret", folder + "/copy", ""));
  EXPECT_FALSE(fs::exists(folder + "/copy"));
  EXPECT_TRUE(FetchPicture(Service().http() + "/muban/img/3/cover.png", folder + "/c.png", ""));
  // The SVG arrives with a complete answer but is refused by its first bytes, and nothing is left
  // behind.
  EXPECT_FALSE(FetchPicture(Service().http() + "/muban/img/3/cover.svg", folder + "/c.svg", ""))
      << "SVG is no picture kind the gallery stores";
  EXPECT_FALSE(fs::exists(folder + "/c.svg"));
  EXPECT_FALSE(FetchPicture(Service().http() + "/muban/img/3/none.svg", folder + "/n.svg", ""));
  EXPECT_FALSE(fs::exists(folder + "/n.svg"));
}

// A hostile web host: only pictures (by their first bytes) within the cap
// are stored, answers over the cap are no answers, counts are cut.
TEST(TemplateGallery, HostileHostGetsNoMoreThanTheCaps) {
  const std::string folder = tovu::testing::MakeScratchDir("gallery_hostile");
  // The length form of the constructor keeps the embedded zero bytes of the signature.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* name;
    std::string body;
    bool stored;
  } cases[] = {
      {"png", png + "rest", true},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF", true},
      {"gif", "GIF89a\x01\0\x01\0", true},
      {"webp", std::string("RIFF\x20\0\0\0WEBPVP8 ", 16), true},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>", false},
      {"html", "<html><body>hi</body></html>", false},
      {"png at the cap", png + std::string(kMaxTemplatePictureBytes - png.size(), 'x'), true},
      {"png over the cap", png + std::string(kMaxTemplatePictureBytes, 'x'), false},
  };
  // Each case gets a fresh loopback page serving its body. The file must exist exactly when it is
  // stored, and the ".part" file must never remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tovu::testing::LoopbackPage host(c.body);
    const std::string file = folder + "/" + c.name;
    EXPECT_EQ(FetchPicture(host.Url("p/cover"), file, ""), c.stored);
    EXPECT_EQ(fs::exists(file), c.stored);
    EXPECT_FALSE(fs::exists(file + ".part"));
  }

  // One byte over the answer cap gives code 0 and an empty body; a body of exactly the cap is
  // answered with 200.
  tovu::testing::LoopbackPage huge(std::string(kMaxTemplateAnswerBytes + 1, ' '));
  const ServicePostResult cut = PostToService(huge.Url("list"), kTemplateListBody, "", {});
  EXPECT_EQ(cut.response_code, 0);
  EXPECT_TRUE(cut.body.empty());
  tovu::testing::LoopbackPage fits(std::string(kMaxTemplateAnswerBytes, ' '));
  EXPECT_EQ(PostToService(fits.Url("list"), kTemplateListBody, "", {}).response_code, 200);

  Json::Value entries(Json::arrayValue), images(Json::arrayValue);
  // Ids run from 3000 down to 1, so keeping the first 100 listed leaves 3000…2901, and the
  // smallest key is 3000 - 100 + 1 = 2901.
  for (int i = 3000; i > 0; --i) {
    Json::Value e(Json::objectValue);
    e["id"] = i;
    entries.append(e);
    images.append("http://h/" + std::to_string(i) + ".png");
  }
  Json::Value list_root, detail_root;
  list_root["data"]["list"] = entries;
  detail_root["data"]["id"] = 1;
  detail_root["data"]["images"] = images;
  detail_root["data"]["recommends"] = entries;
  Json::StreamWriterBuilder w;
  std::optional<TemplateList> list = ParseTemplateList(Json::writeString(w, list_root));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), kMaxTemplatesPerList);
  EXPECT_EQ(list->begin()->first, 3000 - static_cast<int>(kMaxTemplatesPerList) + 1)
      << "the first ones the answer lists";
  std::optional<TemplateDetail> detail = ParseTemplateDetail(Json::writeString(w, detail_root));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->images.size(), kMaxPicturesPerTemplate);
  EXPECT_EQ(detail->recommends.size(), kMaxTemplatesPerList);
}

TEST(TemplateGallery, StoringAListRemovesTemplatesItNoLongerNames) {
  GalleryFolders folders{tovu::testing::MakeScratchDir("gallery_gone")};
  // "7", "8" (with its detail picture) and "-3" all look like template folders the new list lacks;
  // "notes.txt" is no number and must stay.
  for (const char* gone : {"7", "8/detail", "-3"}) fs::create_directories(folders.Gallery() + "/" + gone);
  ASSERT_TRUE(tovu::testing::WriteFile(folders.Gallery() + "/8/detail/d.png", "x"));
  ASSERT_TRUE(tovu::testing::WriteFile(folders.Gallery() + "/notes.txt", "kept"));
  const std::string outside = tovu::testing::MakeScratchDir("gallery_outside");
  ASSERT_TRUE(tovu::testing::WriteFile(outside + "/keep.png", "x"));
  // The symlink "9" has a numeric name, so it is pruned; the check below shows that its target's
  // contents remain.
  fs::create_directory_symlink(outside, folders.Gallery() + "/9");
  std::optional<TemplateList> list =
      ParseTemplateList(R"({"data":{"list":[{"id":1,"cover":""},{"id":2,"cover":""}]}})");
  ASSERT_TRUE(list);
  RecordingFetcher fetcher;
  ASSERT_TRUE(StoreListPictures(folders, std::ref(fetcher), &*list));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folders.Gallery())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"1", "2", "notes.txt"}));
  EXPECT_TRUE(fs::exists(outside + "/keep.png")) << "a link is removed, not followed";
}

using PageRecorder = testing::RecordingCloudHost;

// Walks the page states: nothing is sent while there is no list or while the page is not shown; a
// list held back is sent once the page shows; a later list goes out at once; and a page shown
// again gets the last list again.
TEST(TemplateGallery, TheListReachesEachShownPageOnce) {
  using Calls = std::vector<std::string>;
  PageRecorder host;
  CloudDocumentPart part(&host, nullptr, nullptr, DeploySettings{});
  part.OnPageShown();
  EXPECT_EQ(Calls{}, host.PageCallTexts()) << "no list yet";
  host.shown = false;
  part.OnTemplateList("[1]");
  EXPECT_EQ(Calls{}, host.PageCallTexts()) << "the page is still loading";
  host.shown = true;
  part.OnPageShown();
  EXPECT_EQ(Calls{"pptmodulelist [1]"}, host.PageCallTexts());
  host.Clear();
  part.OnTemplateList("[2]");  // the page is up: at once
  EXPECT_EQ(Calls{"pptmodulelist [2]"}, host.PageCallTexts());
  host.Clear();
  part.OnPageShown();  // a reloaded page gets the last list again
  EXPECT_EQ(Calls{"pptmodulelist [2]"}, host.PageCallTexts());
  host.Clear();
  part.OnTemplateDetail("{}");
  EXPECT_EQ(Calls{"pptmoduleinfo {}"}, host.PageCallTexts());
}

// A failed list at start must not leave the page loading for good: the
// page hears of it, and the list is asked for again (view opened, sign-in,
// retry button, timer) but never twice at once.
TEST(TemplateGallery, AFailedListIsShownAndAskedForAgain) {
  using Calls = std::vector<std::string>;
  PageRecorder host;
  host.shown = true;
  CloudDocumentPart part(&host, nullptr, nullptr, DeploySettings{});
  // The second retry while a request is under way must not start another.
  part.RetryTemplateList();
  part.RetryTemplateList();
  EXPECT_EQ(part.template_list_requests(), 1) << "one request on its way at a time";
  part.OnTemplateListFailed();
  EXPECT_EQ(Calls{"pptmodulelisterror"}, host.PageCallTexts());
  host.Clear();
  part.OnPageShown();
  EXPECT_EQ(Calls{"pptmodulelisterror"}, host.PageCallTexts()) << "a reloaded page hears it too";
  part.RetryTemplateList();
  EXPECT_EQ(part.template_list_requests(), 2);
  host.Clear();
  // With the page shown, the arriving list is sent once, and the retry that follows sends it again
  // instead of fetching.
  part.OnTemplateList("[7]");
  part.RetryTemplateList();
  EXPECT_EQ(part.template_list_requests(), 2) << "a list is here: handed over, not fetched";
  EXPECT_EQ((Calls{"pptmodulelist [7]", "pptmodulelist [7]"}), host.PageCallTexts());
  host.Clear();
  part.OnTemplateListFailed();
  EXPECT_EQ(Calls{}, host.PageCallTexts()) << "a later failure keeps the list";

  struct Delay {
    int failures, ms;
  } delays[] = {{1, 5000}, {2, 10000}, {3, 20000}, {6, 160000}, {7, 300000}, {50, 300000}};
  for (const Delay& d : delays) EXPECT_EQ(TemplateListRetryDelayMs(d.failures), d.ms) << d.failures;
}

// Each promise can be set only once, so this sink suits tests that expect at most one list and one
// detail; details counts the detail deliveries.
class TemplateSink : public CloudConfigSink {
 public:
  void OnCloudConfig(CloudConfig) override {}
  void OnTemplateList(std::string json) override { list.set_value(std::move(json)); }
  void OnTemplateDetail(std::string json) override {
    ++details;
    detail.set_value(std::move(json));
  }
  std::promise<std::string> list;
  std::promise<std::string> detail;
  int details = 0;
};

// A session as the phone's confirmation makes it; "" when it failed.
std::string SessionToken() {
  std::string page = testing::HttpGetBody(Service().http() + "/oauth/goto/tovu/tovu/GALLERY");
  std::smatch m;
  if (!std::regex_search(page, m, std::regex("/oauth/confirm/([0-9a-f]+)"))) return {};
  const std::string ticket = m[1];
  testing::HttpGetBody(Service().http() + "/oauth/confirm/" + ticket);
  Json::Value poll;
  Json::Reader().parse(testing::HttpGetBody(Service().http() + "/oauth/poll/" + ticket), poll);
  auto sealed = Base64Decode(poll["result"].asString());
  auto plain = sealed ? Aes128EcbDecrypt(*sealed, "Lp3Xk8Qw2Zr6Vn0B") : std::nullopt;
  Json::Value result;
  if (!plain || !Json::Reader().parse(*plain, result)) return {};
  return result["data"]["jwt"].asString();
}

TEST(TemplateRequests, ListFromTheServiceWithItsPicturesOnDisk) {
  HubThreads threads;
  testing::SetOverrides("{}");
  std::string folder = testing::MakeInstallFolder("gallery_worker");
  auto sink = std::make_unique<TemplateSink>();
  std::string sent;
  {
    CDownloadFileThread worker(Service().https() + kTemplateListPath, "",
                               CDownloadFileThread::kServiceRequest, folder, Service().ca_file());
    // Collects the outgoing request text, so the test can check the path and body that were sent.
    worker.SetRequestHeaderObserver([&sent](std::string_view text) { sent += text; });
    worker.StartRequest(CDownloadFileThread::kTemplateList, sink->GetCloudSinkWeakPtr());
    Json::Value list;
    // Blocks until the sink's list arrives.
    ASSERT_TRUE(Json::Reader().parse(sink->list.get_future().get(), list));
    ASSERT_TRUE(list.isArray());
    ASSERT_FALSE(list.empty());
    for (const Json::Value& t : list) {
      const std::string id = t["id"].asString();
      EXPECT_EQ("muban/" + id + "/cover.png", t["cover"].asString());
      // find() returning 0 means the stored cover begins with the PNG signature.
      EXPECT_EQ(0u, tovu::testing::ReadFile(folder + "/webfront/" + t["cover"].asString())
                        .find(std::string("\x89PNG\r\n\x1a\n", 8)));
    }
  }
  // The worker has been destroyed by the end of the scope, so |sent| is complete.
  EXPECT_NE(std::string::npos, sent.find("POST /api/v2/tovu/muban/list")) << sent;
  EXPECT_NE(std::string::npos, sent.find("soft=tovu")) << sent;
  // The sink is released on the main thread, where the worker's results are delivered.
  HubThreads::RunOn(kMainThreadId, [&] { sink.reset(); });
}

TEST(TemplateRequests, DetailNeedsTheSession) {
  HubThreads threads;
  testing::SetOverrides("{}");
  std::string folder = testing::MakeInstallFolder("gallery_detail_worker");
  auto run = [&](const std::string& token, TemplateSink* sink, std::string* sent) {
    CDownloadFileThread worker(Service().https() + kTemplateDetailPath, "",
                               CDownloadFileThread::kServiceRequest, folder, Service().ca_file());
    worker.SetRequestHeaderObserver([sent](std::string_view text) { *sent += text; });
    worker.StartRequest(CDownloadFileThread::kTemplateDetail, sink->GetCloudSinkWeakPtr(), 3,
                        token);
    // Destroying the worker would end its request: wait for its end.
    while (!worker.Finished()) std::this_thread::yield();
  };

  // No session: the body ends in "&jwt=" and the page gets nothing.
  auto refused = std::make_unique<TemplateSink>();
  std::string sent;
  run("", refused.get(), &sent);
  // Running an empty task on the main thread waits until anything posted before it has run.
  HubThreads::RunOn(kMainThreadId, [] {});  // anything posted has run
  EXPECT_EQ(0, refused->details);
  EXPECT_NE(std::string::npos, sent.find("soft=tovu&id=3&jwt=")) << sent;
  // The last occurrence of the body sits exactly at the end of |sent|, so nothing follows "jwt=".
  EXPECT_EQ(sent.size() - std::string("soft=tovu&id=3&jwt=").size(), sent.rfind("soft=tovu&id=3&jwt="));

  const std::string token = SessionToken();
  ASSERT_FALSE(token.empty());
  auto signed_in = std::make_unique<TemplateSink>();
  sent.clear();
  run(token, signed_in.get(), &sent);
  // The future is taken before the barrier; the value is read after checking that exactly one
  // detail came.
  std::future<std::string> delivered = signed_in->detail.get_future();
  // The worker has ended; its result is on thread 0 already or never comes.
  HubThreads::RunOn(kMainThreadId, [] {});
  ASSERT_EQ(1, signed_in->details);
  Json::Value detail;
  ASSERT_TRUE(Json::Reader().parse(delivered.get(), detail));
  EXPECT_EQ("3", detail["id"].asString());
  ASSERT_TRUE(detail["images"].isArray());
  ASSERT_FALSE(detail["images"].empty());
  for (const Json::Value& image : detail["images"]) {
    // rfind with position 0 is a prefix test: every image must have been stored under the detail
    // folder.
    EXPECT_EQ(0u, image.asString().rfind("muban/3/detail/", 0)) << image.asString();
    EXPECT_TRUE(fs::exists(folder + "/webfront/" + image.asString()));
  }
  // The cover is stored under the template folder itself, not under its detail folder.
  EXPECT_EQ("muban/3/cover.png", detail["cover"].asString());
  for (const Json::Value& r : detail["recommends"])
    EXPECT_TRUE(fs::exists(folder + "/webfront/" + r["cover"].asString())) << r["id"];
  // Both sinks are released on the main thread, where their results would have been delivered.
  HubThreads::RunOn(kMainThreadId, [&] {
    refused.reset();
    signed_in.reset();
  });
}

}  // namespace
}  // namespace tovu::hub

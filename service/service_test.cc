// Drives a real tovu-service process over HTTP and HTTPS with libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "common/crypto.h"
#include "common/text.h"
#include "tests/support/hermetic.h"
#include "tests/support/service_process.h"

namespace {

namespace fs = std::filesystem;
using tovu::testing::ReadFile;
using tovu::testing::WriteFile;

// Must match the development defaults the service falls back to.
struct Response {
  long status = 0;
  std::string body;
  std::string headers;
};

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    folder_ = tovu::testing::MakeScratchDir("service");
    service_ = new tovu::testing::ServiceProcess();
    std::string error;
    ASSERT_TRUE(service_->Start(folder_, &error)) << error;
    http_ = service_->http();
    https_ = service_->https();
    overrides_ = service_->overrides_file();
  }

  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void TearDown() override { WriteFile(overrides_, "{}"); }

  static Response Request(const std::string& url, const std::string& post = {},
                          const std::vector<std::string>& headers = {}, curl_mime* mime = nullptr) {
    Response r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, service_->ca_file().c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    if (!post.empty()) curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, post.c_str());
    if (mime) curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
  }

  static Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string err;
    std::istringstream in(text);
    Json::parseFromStream(b, in, &v, &err);
    return v;
  }

  // Rows of one column from the service's database.
  static std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(service_->database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      rows.push_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  static inline tovu::testing::ServiceProcess* service_ = nullptr;
  static inline std::string folder_, overrides_, http_, https_;
};

TEST_F(ServiceTest, CloudDocumentListsEveryPackageOnBothPathsAndSchemes) {
  for (const std::string& url : {https_ + "/paypage/tovu/init.json", https_ + "/paypage/tovu/init_test.json",
                                 http_ + "/paypage/tovu/init.json"}) {
    SCOPED_TRACE(url);
    Response r = Request(url);
    ASSERT_EQ(200, r.status);
    Json::Value doc = Parse(r.body);
    ASSERT_TRUE(doc["mod_info"].isArray());
    std::set<std::string> ids;
    for (const auto& m : doc["mod_info"]) {
      ids.insert(m["id"].asString());
      EXPECT_EQ(0u, m["dl_url"].asString().find(url.substr(0, url.find("/paypage"))))
          << "package address points at this service";
      EXPECT_EQ("1.0.0.1", m["version"].asString());
      EXPECT_EQ(m["version"], m["updata"][0]["ver"]);
    }
    EXPECT_EQ(10u, ids.size());
    EXPECT_TRUE(ids.count("pdf_tools") && ids.count("tovu"));
    EXPECT_EQ("tovu", doc["service_qq"][0]["id"].asString());
  }
}

TEST_F(ServiceTest, OverridesSteerTheCloudDocument) {
  WriteFile(overrides_, R"({"init":{"mod_info":{"pdf_tools":{"version":"9.0.0.0",
      "updata":[{"id":"pdf_tools","ver":"9.0.0.0","is_q":true,"is_g":true}]}}}})");
  Json::Value doc = Parse(Request(https_ + "/paypage/tovu/init.json").body);
  bool found = false;
  for (const auto& m : doc["mod_info"])
    if (m["id"] == "pdf_tools") {
      found = true;
      EXPECT_EQ("9.0.0.0", m["version"].asString());
      EXPECT_TRUE(m["updata"][0]["is_q"].asBool());
      EXPECT_FALSE(m["dl_url"].asString().empty()) << "members not overridden stay";
    }
  EXPECT_TRUE(found);

  WriteFile(overrides_, R"({"init":{"status":500,"body":"{not json"}})");
  Response r = Request(https_ + "/paypage/tovu/init.json");
  EXPECT_EQ(500, r.status);
  EXPECT_EQ("{not json", r.body);
}

TEST_F(ServiceTest, PackageDownloadResumesWithRange) {
  Response whole = Request(https_ + "/packages/pdf_tools.zip");
  ASSERT_EQ(200, whole.status);
  ASSERT_GT(whole.body.size(), 2000u);
  EXPECT_NE(std::string::npos, whole.headers.find("Last-Modified:"));
  EXPECT_NE(std::string::npos,
            whole.headers.find("Content-Length: " + std::to_string(whole.body.size())));
  EXPECT_EQ(ReadFile(tovu::testing::ServiceProcess::PackagesDir() + "/pdf_tools.zip"), whole.body);

  Response head = Request(https_ + "/packages/pdf_tools.zip", {}, {"Range: bytes=0-999"});
  Response tail = Request(https_ + "/packages/pdf_tools.zip", {}, {"Range: bytes=1000-"});
  EXPECT_EQ(206, head.status);
  EXPECT_EQ(206, tail.status);
  EXPECT_EQ(1000u, head.body.size());
  EXPECT_EQ(whole.body, head.body + tail.body);

  WriteFile(overrides_, R"({"packages":{"pdf_tools.zip":{"status":500}}})");
  EXPECT_EQ(500, Request(https_ + "/packages/pdf_tools.zip").status);
  EXPECT_EQ(404, Request(https_ + "/packages/..%2Fservice.db").status);
  EXPECT_EQ(404, Request(https_ + "/packages/missing.zip").status);
}

TEST_F(ServiceTest, PackagesHoldTheProgramsAtTheArchiveRoot) {
  std::string out = folder_ + "/unzip";
  const std::string zip = tovu::testing::ServiceProcess::PackagesDir() + "/pdf_tools.zip";
  ASSERT_EQ(0, std::system(("unzip -tq " + zip + " >/dev/null && unzip -q -o " + zip + " -d " + out).c_str()));
  for (const char* name : {"Quillary.exe", "Paginex.exe", "Docsmelt.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(0, access((out + "/" + name).c_str(), X_OK));
  }
  EXPECT_EQ("1.0.0.1", ReadFile(out + "/libtvver.dll").substr(0, 7));
}

std::string SignedEventPayload(const std::string& body_utf8, const std::string& mac, long time,
                               const std::string& salt) {
  std::string gbk = tovu::Utf16ToGbk(tovu::Utf8ToUtf16(body_utf8));
  return "data=" + tovu::FormEncode(gbk) + "&sign=" +
         tovu::Md5Hex(tovu::Utf16ToGbk(tovu::Utf8ToUtf16(mac)) + std::to_string(time) + salt) +
         "&time=" + std::to_string(time);
}

TEST_F(ServiceTest, StatisticsEventsNeedTheRightSignature) {
  const std::string salt = "St4tsSaltTovu2026";
  const std::string body =
      R"({"appId":"tovu","srpx":"","osver":"linux","mac":"机器-1","appname":"","pos":"","bdvid":"",)"
      R"("setupname":"","appver":"1.0.0.1","sdkver":"","actype":"ads","adsdata":[{"id":"tovu","wlid":"101 10 100","clicktype":"1"}]})";
  Response ok = Request(http_ + "/api/count/push", SignedEventPayload(body, "机器-1", 1700000000, salt));
  EXPECT_EQ(200, ok.status) << ok.body;
  auto stored = Query("SELECT body FROM events WHERE mac = '机器-1'");
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("101 10 100", Parse(stored[0])["adsdata"][0]["wlid"].asString());

  Response bad = Request(http_ + "/api/count/push", SignedEventPayload(body, "机器-1", 1700000000, "wrong-salt-000000"));
  EXPECT_EQ(403, bad.status);
  Response unparsable = Request(http_ + "/api/count/push", SignedEventPayload("{\"mac\":\"a\"b\"}", "a", 1, salt));
  EXPECT_EQ(400, unparsable.status);
  EXPECT_EQ(1u, Query("SELECT body FROM events").size()) << "refused events are stored nowhere";
}

TEST_F(ServiceTest, SignInThroughTheConfirmationAddress) {
  Response page = Request(https_ + "/oauth/goto/tovu/tovu/MN123");
  ASSERT_EQ(200, page.status);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("/oauth/confirm/([0-9a-f]+)")));
  std::string ticket = m[1];
  EXPECT_NE(std::string::npos, page.body.find("<svg")) << "the page shows a QR code";
  EXPECT_NE(std::string::npos, page.body.find("CheckLogonWX"));
  EXPECT_NE(std::string::npos, page.body.find("OnCanShow"));
  EXPECT_EQ("waiting", Parse(Request(https_ + "/oauth/poll/" + ticket).body)["state"].asString());

  ASSERT_EQ(200, Request(https_ + "/oauth/confirm/" + ticket).status);
  // The page receives Base64(AES-128-ECB) of the result under the sign-in key.
  auto poll_result = [&] {
    Json::Value poll = Parse(Request(https_ + "/oauth/poll/" + ticket).body);
    EXPECT_EQ("done", poll["state"].asString());
    auto sealed = tovu::Base64Decode(poll["result"].asString());
    auto plain = sealed ? tovu::Aes128EcbDecrypt(*sealed, "Lp3Xk8Qw2Zr6Vn0B") : std::nullopt;
    return plain ? Parse(*plain) : Json::Value();
  };
  Json::Value result = poll_result();
  EXPECT_EQ(200, result["code"].asInt());
  std::string jwt = result["data"]["jwt"].asString();
  ASSERT_FALSE(jwt.empty());
  EXPECT_TRUE(result["data"]["id"].isIntegral());

  // A replayed confirmation hands out no second session.
  Request(https_ + "/oauth/confirm/" + ticket);
  EXPECT_EQ(jwt, poll_result()["data"]["jwt"].asString());

  Json::Value info = Parse(Request(https_ + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt + "&mn=MN123").body);
  EXPECT_EQ(200, info["code"].asInt());
  EXPECT_FALSE(info["data"]["client_password"].asString().empty());
  EXPECT_EQ(200, Parse(Request(https_ + "/api/client/set-client-password?soft=tovu&jwt=" + jwt + "&mn=MN123&password=4321").body)["code"].asInt());
  EXPECT_EQ("4321", Parse(Request(https_ + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt + "&mn=MN123").body)["data"]["client_password"].asString());

  Json::Value detail = Parse(Request(https_ + "/api/v2/tovu/muban/detail", "soft=tovu&id=7&jwt=" + jwt).body);
  EXPECT_EQ(200, detail["code"].asInt());
  EXPECT_EQ(7, detail["data"]["id"].asInt());
  ASSERT_TRUE(detail["data"]["images"].isArray());
  EXPECT_EQ(200, Request(detail["data"]["images"][0].asString()).status);

  EXPECT_EQ(200, Parse(Request(https_ + "/api/client/logout?soft=tovu&mn=MN123&jwt=" + jwt + "&uid=tovu").body)["code"].asInt());
  EXPECT_EQ(401, Parse(Request(https_ + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt + "&mn=MN123").body)["code"].asInt());
  EXPECT_EQ(401, Parse(Request(https_ + "/api/v2/tovu/muban/detail", "soft=tovu&id=7&jwt=" + jwt).body)["code"].asInt());
}

TEST_F(ServiceTest, TemplateListServesPictures) {
  Json::Value list = Parse(Request(https_ + "/api/v2/tovu/muban/list", "soft=tovu").body);
  ASSERT_EQ(200, list["code"].asInt());
  ASSERT_GE(list["data"]["list"].size(), 3u);
  Response cover = Request(list["data"]["list"][0]["cover"].asString());
  EXPECT_EQ(200, cover.status);
  EXPECT_EQ(0u, cover.body.find("<svg"));
  EXPECT_EQ(401, Parse(Request(https_ + "/api/v2/tovu/muban/detail", "soft=tovu&id=7&jwt=").body)["code"].asInt());
}

TEST_F(ServiceTest, FeedbackStoresFieldsAndPictures) {
  std::string picture = folder_ + "/shot.png";
  WriteFile(picture, std::string("\x89PNG\r\n\x1a\nfake", 12));
  CURL* c = curl_easy_init();
  curl_mime* mime = curl_mime_init(c);
  auto field = [&](const char* name, const std::string& value) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, name);
    curl_mime_data(p, value.c_str(), value.size());
  };
  field("soft", "tovu");
  field("content", "按钮太小 <b>");
  field("phoneNo", "");
  curl_mimepart* p = curl_mime_addpart(mime);
  curl_mime_name(p, "image1");
  curl_mime_filedata(p, picture.c_str());
  Response r = Request(http_ + "/api/soft/feedback", {}, {}, mime);
  curl_mime_free(mime);
  curl_easy_cleanup(c);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(std::vector<std::string>{"按钮太小 <b>"}, Query("SELECT content FROM feedback"));
  auto files = Query("SELECT path FROM feedback_files");
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(ReadFile(picture), ReadFile(files[0]));
  EXPECT_NE(std::string::npos, Request(http_ + "/admin").body.find("按钮太小 &lt;b&gt;"));
}

}  // namespace

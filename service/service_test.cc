// Drives a real tovu-service process over HTTP and HTTPS with libcurl.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/crypto.h"
#include "common/deploy_settings.h"
#include "common/text.h"
#include "service/connection_queue.h"
#include "service/guarded_server.h"
#include "service/request_log.h"
#include "tests/support/hermetic.h"
#include "tests/support/service_process.h"
#include "tests/support/service_suite.h"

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

class ServiceTest : public tovu::testing::ServiceSuite<ServiceTest> {
 public:
  // Curl's global state is set up once, before any easy handle exists and before tests start their
  // threads. When the service fails to start, the fatal failure stops the setup, so no address is
  // read from a process that is not running.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    StartService();
    if (HasFatalFailure()) return;
    // The addresses and the overrides path are copied into statics once. Every test and the free
    // helpers can then reach them without a fixture instance.
    folder_ = service_folder();
    http_ = service().http();
    https_ = service().https();
    overrides_ = service().overrides_file();
  }

  // The overrides file is re-read on every request, so an override written by one test would steer
  // the next. Writing an empty object after each test returns the suite's service to its defaults.
  // This covers only the suite's own service, not extra processes a test starts.
  void TearDown() override { WriteFile(overrides_, "{}"); }

  // Each call uses a fresh easy handle, so threads that call Request at once share no handle. A
  // non-empty |post| turns the request into a form POST, and |mime| into a multipart POST. The
  // status stays 0 when the transfer itself fails.
  static Response Request(const std::string& url, const std::string& post = {},
                          const std::vector<std::string>& headers = {}, curl_mime* mime = nullptr) {
    Response r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Points libcurl at the suite's own certificate authority, so HTTPS to the test certificate
    // verifies. Plain HTTP addresses ignore it.
    curl_easy_setopt(c, CURLOPT_CAINFO, service().ca_file().c_str());
    // The body and the headers go through the same Collect callback into different strings, chosen
    // by the matching DATA option.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    // The 20 s limit on the whole transfer turns a stalled service into a failed expectation
    // instead of a hung test. The slow-client tests are timed against it.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    // COPYPOSTFIELDS copies the text, so |post| may end before the transfer does. An empty |post|
    // leaves the request a GET.
    if (!post.empty()) curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, post.c_str());
    if (mime) curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
    curl_slist* list = nullptr;
    // A header written as a bare "Name:" with nothing after the colon makes libcurl drop that
    // header instead of sending it. OversizedBodiesAreRefused uses this to suppress Expect.
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    // The response code is read only when the transfer succeeded. Otherwise status keeps its 0,
    // which no test expects.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // The header list is freed only after perform, because libcurl reads it during the transfer.
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
  }

  // A public shortcut, so the free function SignIn can issue GETs through the same setup.
  static Response Get(const std::string& url) { return Request(url); }

  // Posts a feedback with pictures of |picture_sizes| bytes to |base|.
  static Response FeedbackTo(const std::string& base, const std::vector<size_t>& picture_sizes) {
    // This handle only feeds curl_mime_init; the transfer itself runs on the handle Request makes.
    CURL* c = curl_easy_init();
    curl_mime* mime = curl_mime_init(c);
    curl_mimepart* text = curl_mime_addpart(mime);
    curl_mime_name(text, "content");
    curl_mime_data(text, "limits", CURL_ZERO_TERMINATED);
    for (size_t i = 0; i < picture_sizes.size(); ++i) {
      // Each picture is |picture_sizes[i]| bytes of 'p'. curl_mime_data copies the bytes, so the
      // string may end with the loop iteration.
      std::string data(picture_sizes[i], 'p');
      curl_mimepart* p = curl_mime_addpart(mime);
      // Parts are numbered from 1: sizes {10, 10, 10} become image1, image2 and image3, each with
      // the file name shot.png.
      curl_mime_name(p, ("image" + std::to_string(i + 1)).c_str());
      curl_mime_filename(p, "shot.png");
      curl_mime_data(p, data.data(), data.size());
    }
    Response r = Request(base + "/api/soft/feedback", {}, {}, mime);
    // The mime tree is freed only after Request returns, since the transfer reads it.
    curl_mime_free(mime);
    curl_easy_cleanup(c);
    return r;
  }
  static Json::Value ParseJson(const std::string& text) { return Parse(text); }

  // Parse errors are dropped. A body that does not parse yields a value whose lookups come back
  // null, so the test's expectations on members fail instead of the parse.
  static Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string err;
    std::istringstream in(text);
    Json::parseFromStream(b, in, &v, &err);
    return v;
  }

  // Rows of one column from the suite's service's database.
  static std::vector<std::string> Query(const std::string& sql) { return service().Query(sql); }

  static inline std::string folder_, overrides_, http_, https_;
};

TEST_F(ServiceTest, CloudDocumentListsEveryPackageOnBothPathsAndSchemes) {
  // Both document paths over HTTPS, plus one over plain HTTP. The package addresses must follow
  // the scheme and port the request arrived on.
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
      // The first update item repeats the package's version.
      EXPECT_EQ(m["version"], m["updata"][0]["ver"]);
    }
    // The ids go into a set, so a package listed twice would show up here as fewer than ten.
    EXPECT_EQ(10u, ids.size());
    EXPECT_TRUE(ids.count("pdf_tools") && ids.count("tovu"));
    EXPECT_EQ("tovu", doc["service_qq"][0]["id"].asString());
  }
}

TEST_F(ServiceTest, OverridesSteerTheCloudDocument) {
  // Overrides are merged member by member. Only version and updata of pdf_tools change, which the
  // check on dl_url below confirms.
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

  // A status and body override replaces the whole answer, even with a body that is not JSON.
  WriteFile(overrides_, R"({"init":{"status":500,"body":"{not json"}})");
  Response r = Request(https_ + "/paypage/tovu/init.json");
  EXPECT_EQ(500, r.status);
  EXPECT_EQ("{not json", r.body);
}

// Packages served by another server: the document names that server's
// addresses and still the digests of the files this service knows.
TEST_F(ServiceTest, PackagesOnAnotherServerKeepTheirDigests) {
  // A separate process with --package-base, so the suite's own service keeps serving its packages
  // itself.
  tovu::testing::ServiceProcess own;
  own.set_certs_folder(folder_ + "/certs");
  own.set_extra_args({"--package-base", "https://static.example/tovu/"});
  std::string error;
  ASSERT_TRUE(own.Start(tovu::testing::MakeScratchDir("package-base"), &error)) << error;
  Json::Value doc = Parse(Request(own.http() + "/paypage/tovu/init.json").body);
  // The digest is taken from the local package file, although the document sends clients to
  // another server to download it.
  const std::string zip = ReadFile(tovu::testing::ServiceProcess::PackagesDir() + "/pdf_tools.zip");
  int found = 0;
  for (const auto& m : doc["mod_info"])
    if (m["id"] == "pdf_tools") {
      ++found;
      // The address is the base followed by <category>.zip, for both the package and its update
      // item.
      EXPECT_EQ("https://static.example/tovu/pdf_tools.zip", m["dl_url"].asString());
      EXPECT_EQ(m["dl_url"], m["updata"][0]["url"]);
      EXPECT_EQ(tovu::Sha256Hex(zip), m["sha256"].asString());
    }
  EXPECT_EQ(1, found);
}

TEST_F(ServiceTest, PackageDownloadResumesWithRange) {
  Response whole = Request(https_ + "/packages/pdf_tools.zip");
  ASSERT_EQ(200, whole.status);
  // More than 2000 bytes, so the 1000-byte split below leaves a non-empty tail.
  ASSERT_GT(whole.body.size(), 2000u);
  EXPECT_NE(std::string::npos, whole.headers.find("Last-Modified:"));
  // The headers must announce exactly the number of bytes received.
  EXPECT_NE(std::string::npos,
            whole.headers.find("Content-Length: " + std::to_string(whole.body.size())));
  EXPECT_EQ(ReadFile(tovu::testing::ServiceProcess::PackagesDir() + "/pdf_tools.zip"), whole.body);

  // The document names the package's digest for the whole package and its
  // update item alike.
  Json::Value doc = Parse(Request(https_ + "/paypage/tovu/init.json").body);
  int digests = 0;
  for (const auto& m : doc["mod_info"])
    if (m["id"] == "pdf_tools") {
      EXPECT_EQ(tovu::Sha256Hex(whole.body), m["sha256"].asString());
      EXPECT_EQ(tovu::Sha256Hex(whole.body), m["updata"][0]["sha256"].asString());
      ++digests;
    }
  EXPECT_EQ(1, digests);

  // "bytes=0-999" is inclusive, so it holds exactly 1000 bytes; "1000-" is everything after them.
  // Joined, they must equal the whole file.
  Response head = Request(https_ + "/packages/pdf_tools.zip", {}, {"Range: bytes=0-999"});
  Response tail = Request(https_ + "/packages/pdf_tools.zip", {}, {"Range: bytes=1000-"});
  EXPECT_EQ(206, head.status);
  EXPECT_EQ(206, tail.status);
  EXPECT_EQ(1000u, head.body.size());
  EXPECT_EQ(whole.body, head.body + tail.body);

  // Package overrides are keyed by file name and answer with the given status.
  WriteFile(overrides_, R"({"packages":{"pdf_tools.zip":{"status":500}}})");
  EXPECT_EQ(500, Request(https_ + "/packages/pdf_tools.zip").status);
  // "%2F" is an encoded slash. A name that climbs out of the packages folder must find nothing
  // there.
  EXPECT_EQ(404, Request(https_ + "/packages/..%2Fservice.db").status);
  EXPECT_EQ(404, Request(https_ + "/packages/missing.zip").status);
}

TEST_F(ServiceTest, PackagesHoldTheProgramsAtTheArchiveRoot) {
  std::string out = folder_ + "/unzip";
  const std::string zip = tovu::testing::ServiceProcess::PackagesDir() + "/pdf_tools.zip";
  // "unzip -tq" checks the archive's integrity before it is extracted with -o, which overwrites
  // files left by an earlier run.
  ASSERT_EQ(0, std::system(("unzip -tq " + zip + " >/dev/null && unzip -q -o " + zip + " -d " + out).c_str()));
  for (const char* name : {"Quillary.exe", "Paginex.exe", "Docsmelt.exe"}) {
    SCOPED_TRACE(name);
    // X_OK requires each program to sit directly in the extraction folder with its execute bit
    // kept.
    EXPECT_EQ(0, access((out + "/" + name).c_str(), X_OK));
  }
  // The first seven bytes of the file must be the version text, which is seven characters long.
  EXPECT_EQ("1.0.0.1", ReadFile(out + "/libtvver.dll").substr(0, 7));
}

// The event body is converted UTF-8 to UTF-16 to GBK and form-encoded as data. The signature is
// the MD5 hex of the GBK machine number, then the decimal time, then the salt. For mac "m" and
// time 1, that is Md5Hex("m" + "1" + salt).
std::string SignedEventPayload(const std::string& body_utf8, const std::string& mac, long time,
                               const std::string& salt) {
  std::string gbk = tovu::Utf16ToGbk(tovu::Utf8ToUtf16(body_utf8));
  return "data=" + tovu::FormEncode(gbk) + "&sign=" +
         tovu::Md5Hex(tovu::Utf16ToGbk(tovu::Utf8ToUtf16(mac)) + std::to_string(time) + salt) +
         "&time=" + std::to_string(time);
}

TEST_F(ServiceTest, StatisticsEventsNeedTheRightSignature) {
  // Must equal the salt the service runs with, or every event below is refused with 403.
  const std::string salt = "St4tsSaltTovu2026";
  const std::string body =
      R"({"appId":"tovu","srpx":"","osver":"linux","mac":"机器-1","appname":"","pos":"","bdvid":"",)"
      R"("setupname":"","appver":"1.0.0.1","sdkver":"","actype":"ads","adsdata":[{"id":"tovu","wlid":"101 10 100","clicktype":"1"}]})";
  // The signature covers only the machine number, the time and the salt. The body itself is not
  // part of it.
  Response ok = Request(http_ + "/api/count/push", SignedEventPayload(body, "机器-1", 1700000000, salt));
  EXPECT_EQ(200, ok.status) << ok.body;
  auto stored = Query("SELECT body FROM events WHERE mac = '机器-1'");
  ASSERT_EQ(1u, stored.size());
  // The stored body is the decoded JSON: the spaces in wlid survive the form encoding and the GBK
  // round trip.
  EXPECT_EQ("101 10 100", Parse(stored[0])["adsdata"][0]["wlid"].asString());

  // The same body with another salt of equal length is refused with 403.
  Response bad = Request(http_ + "/api/count/push", SignedEventPayload(body, "机器-1", 1700000000, "wrong-salt-000000"));
  EXPECT_EQ(403, bad.status);
  // The signature is correct but the body is not JSON, so the answer is 400.
  Response unparsable = Request(http_ + "/api/count/push", SignedEventPayload("{\"mac\":\"a\"b\"}", "a", 1, salt));
  EXPECT_EQ(400, unparsable.status);
  EXPECT_EQ(1u, Query("SELECT body FROM events").size()) << "refused events are stored nowhere";
}

TEST_F(ServiceTest, SignInThroughTheConfirmationAddress) {
  // The sign-in page holds the confirmation address, with a ticket of lowercase hex digits.
  Response page = Request(https_ + "/oauth/goto/tovu/tovu/MN123");
  ASSERT_EQ(200, page.status);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("/oauth/confirm/([0-9a-f]+)")));
  std::string ticket = m[1];
  EXPECT_NE(std::string::npos, page.body.find("<svg")) << "the page shows a QR code";
  EXPECT_NE(std::string::npos, page.body.find("CheckLogonWX"));
  EXPECT_NE(std::string::npos, page.body.find("OnCanShow"));
  // Before confirmation, a poll reports waiting.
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
  // The result carries a code, the session token (jwt) and an integral user id.
  Json::Value result = poll_result();
  EXPECT_EQ(200, result["code"].asInt());
  std::string jwt = result["data"]["jwt"].asString();
  ASSERT_FALSE(jwt.empty());
  EXPECT_TRUE(result["data"]["id"].isIntegral());

  // The session is handed out once; a replayed confirmation makes no second one.
  EXPECT_NE(std::string::npos, Request(https_ + "/oauth/confirm/" + ticket).body.find("已登录"));
  EXPECT_EQ("expired", Parse(Request(https_ + "/oauth/poll/" + ticket).body)["state"].asString());
  EXPECT_EQ(1u, Query("SELECT jwt FROM sessions WHERE jwt = '" + jwt + "'").size());

  // A new user gets a non-empty client password, which set-client-password then replaces with
  // 4321.
  Json::Value info = Parse(Request(https_ + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt + "&mn=MN123").body);
  EXPECT_EQ(200, info["code"].asInt());
  EXPECT_FALSE(info["data"]["client_password"].asString().empty());
  EXPECT_EQ(200, Parse(Request(https_ + "/api/client/set-client-password?soft=tovu&jwt=" + jwt + "&mn=MN123&password=4321").body)["code"].asInt());
  EXPECT_EQ("4321", Parse(Request(https_ + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt + "&mn=MN123").body)["data"]["client_password"].asString());

  // Template details are a form POST. The first picture address is absolute and is served by the
  // service itself.
  Json::Value detail = Parse(Request(https_ + "/api/v2/tovu/muban/detail", "soft=tovu&id=7&jwt=" + jwt).body);
  EXPECT_EQ(200, detail["code"].asInt());
  EXPECT_EQ(7, detail["data"]["id"].asInt());
  ASSERT_TRUE(detail["data"]["images"].isArray());
  EXPECT_EQ(200, Request(detail["data"]["images"][0].asString()).status);

  // After logout the token is refused. The refusal is the code 401 in the JSON body, not the HTTP
  // status.
  EXPECT_EQ(200, Parse(Request(https_ + "/api/client/logout?soft=tovu&mn=MN123&jwt=" + jwt + "&uid=tovu").body)["code"].asInt());
  EXPECT_EQ(401, Parse(Request(https_ + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt + "&mn=MN123").body)["code"].asInt());
  EXPECT_EQ(401, Parse(Request(https_ + "/api/v2/tovu/muban/detail", "soft=tovu&id=7&jwt=" + jwt).body)["code"].asInt());
}

// Signs |mn| in through |base|; returns the session token ("" on failure).
std::string SignIn(const std::string& base, const std::string& mn, std::string* ticket_out = nullptr);

TEST_F(ServiceTest, ParallelConfirmationsMakeExactlyOneSession) {
  Response page = Request(http_ + "/oauth/goto/tovu/tovu/MNPAR");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("/oauth/confirm/([0-9a-f]+)")));
  // All eight threads confirm the same ticket at once.
  const std::string url = http_ + "/oauth/confirm/" + m[1].str();
  // The vector is sized before any thread starts, so each thread writes only its own element and
  // nothing reallocates.
  std::vector<std::string> pages(8);
  std::vector<std::thread> threads;
  for (auto& p : pages) threads.emplace_back([&p, &url] { p = Request(url).body; });
  for (auto& t : threads) t.join();
  int confirmed = 0, already = 0;
  for (const auto& p : pages) {
    // Each page counts once as a success or as already signed in. A bool adds as 0 or 1.
    confirmed += p.find("登录成功") != std::string::npos;
    already += p.find("已登录") != std::string::npos;
  }
  EXPECT_EQ(1, confirmed);
  // One success plus seven already-signed-in pages account for all eight, so none of them was an
  // error or the expired page.
  EXPECT_EQ(7, already) << "no confirmer sees the expired page";
  // COUNT comes back as one text row.
  EXPECT_EQ(std::vector<std::string>{"1"},
            Query("SELECT COUNT(*) FROM sessions WHERE user_id = (SELECT id FROM users WHERE mn = 'MNPAR')"));
}

TEST_F(ServiceTest, NewUsersGetTheirNameCutOnWholeCharacters) {
  // An eight-character machine number on a fresh user.
  std::string jwt = SignIn(https_, "机器号码一二三四");
  ASSERT_FALSE(jwt.empty());
  Json::Value info = Parse(Request(https_ + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt).body);
  // The nickname is the prefix 用户 plus the first six characters of the machine number, cut on
  // characters: 机器号码一二三四 gives 用户机器号码一二.
  EXPECT_EQ("用户机器号码一二", info["data"]["nickname"].asString());
  // The initial client password is exactly eight decimal digits.
  EXPECT_TRUE(std::regex_match(info["data"]["client_password"].asString(), std::regex("[0-9]{8}")));
}

TEST_F(ServiceTest, SqlInValuesIsStoredAsText) {
  // A machine number holding a quote and SQL. SignIn URL-encodes it into the path.
  const std::string mn = "x'); DROP TABLE users; --";
  ASSERT_FALSE(SignIn(https_, mn).empty());
  // In the LIKE pattern, '' is SQL's escaped single quote. The row is found verbatim, and the
  // users table still answers.
  EXPECT_EQ(std::vector<std::string>{mn}, Query("SELECT mn FROM users WHERE mn LIKE 'x''); DROP%'"));
}

TEST_F(ServiceTest, WronglyTypedStatisticsMembersAreRefusedWithoutDetails) {
  const std::string salt = "St4tsSaltTovu2026";
  // One body has mac as an object, the other has actype as an array. Both are valid JSON with the
  // wrong member types.
  for (const std::string& body : {std::string(R"({"mac":{"a":1},"actype":"ads"})"),
                                  std::string(R"({"mac":"m","actype":[1]})")}) {
    SCOPED_TRACE(body);
    Response r = Request(http_ + "/api/count/push", SignedEventPayload(body, "m", 1, salt));
    EXPECT_EQ(400, r.status);
    // The 400 must not carry any header text containing EXCEPTION.
    EXPECT_EQ(std::string::npos, r.headers.find("EXCEPTION")) << r.headers;
  }
  // Neither refused event was stored: the only events with another actype than ads would be these
  // two.
  EXPECT_TRUE(Query("SELECT body FROM events WHERE actype <> 'ads'").empty());
}

TEST_F(ServiceTest, AFailingHandlerShowsNoDetails) {
  // A member that must be an object is a number: the document's builder fails.
  WriteFile(overrides_, R"({"init":{"mod_info":{"pdf_tools":5}}})");
  Response r = Request(http_ + "/paypage/tovu/init.json");
  EXPECT_EQ(500, r.status);
  // The failure is answered with the fixed text and a 500, and nothing about the failure itself.
  EXPECT_EQ("internal error\n", r.body);
  EXPECT_EQ(std::string::npos, r.headers.find("EXCEPTION")) << r.headers;
}

TEST_F(ServiceTest, FeedbackPictureThatCannotBeWrittenFailsTheRequest) {
  // The next feedback id is predicted as the current maximum plus one. COALESCE turns an empty
  // table into 1.
  auto next = Query("SELECT COALESCE(MAX(id), 0) + 1 FROM feedback");
  ASSERT_EQ(1u, next.size());
  // A folder where the picture's file should go: the write fails.
  fs::create_directories(folder_ + "/data/feedback/" + next[0] + "/1-shot.png");
  std::string picture = folder_ + "/shot.png";
  WriteFile(picture, "png");
  CURL* c = curl_easy_init();
  curl_mime* mime = curl_mime_init(c);
  curl_mimepart* p = curl_mime_addpart(mime);
  curl_mime_name(p, "image1");
  // curl_mime_filedata sends the file's contents and takes the part's file name, shot.png, from
  // the path.
  curl_mime_filedata(p, picture.c_str());
  Response r = Request(http_ + "/api/soft/feedback", {}, {}, mime);
  curl_mime_free(mime);
  curl_easy_cleanup(c);
  EXPECT_EQ(500, r.status) << r.body;
  // The whole request is rolled back: no feedback row with the predicted id remains.
  EXPECT_TRUE(Query("SELECT id FROM feedback WHERE id = " + next[0]).empty()) << "nothing kept of it";
}

// Opens a TCP connection to the port of |base| and sends nothing; -1 on
// failure. Non-blocking: the handshake may still be under way on return.
int Connect(const std::string& base, bool wait) {
  int port = std::atoi(base.substr(base.rfind(':') + 1).c_str());
  int fd = socket(AF_INET, SOCK_STREAM | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect returns only once the handshake is done. A non-blocking one also counts as
  // success when it is still in progress (EINPROGRESS). errno is read only after connect has
  // failed.
  if (fd >= 0 && (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
                  (!wait && errno == EINPROGRESS)))
    return fd;
  // Every failure path closes the socket, so a -1 result leaks no descriptor.
  if (fd >= 0) close(fd);
  return -1;
}

// True once every socket in |fds| has finished connecting.
bool AllConnected(const std::vector<int>& fds) {
  for (int fd : fds) {
    // A zero timeout makes this a check, not a wait. The caller retries it through WaitFor.
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // Writable means the handshake ended, and SO_ERROR tells whether it ended in failure. Any
    // socket not ready, or failed, makes the answer false.
    if (poll(&p, 1, 0) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error)
      return false;
  }
  return true;
}

TEST_F(ServiceTest, IdleAndSlowClientsDoNotStopOthersBeingAnswered) {
  // All at once, as a flood comes: a one-by-one loop would mostly wait on
  // the kernel's retries of refused handshakes.
  std::vector<int> held;
  for (int i = 0; i < 300; ++i) {
    int fd = Connect(http_, false);
    if (fd >= 0) held.push_back(fd);
  }
  // All 300 sockets exist; their handshakes may still be in progress.
  ASSERT_EQ(300u, held.size());
  EXPECT_TRUE(tovu::testing::WaitFor([&] { return AllConnected(held); }));
  // Ten clients that send a request one byte at a time.
  std::atomic<bool> stop{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 10; ++i)
    slow.emplace_back([&] {
      // The body would be 100000 bytes at one byte per 200 ms, about 20000 s, so none of these
      // requests can finish during the test.
      const std::string request = "POST /api/count/push HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
      int fd = Connect(http_, true);
      // n wraps modulo the request's length, so after the head the same bytes go on as body. The
      // loop ends on stop, on a failed connect, or on a failed send.
      for (size_t n = 0; fd >= 0 && !stop; n = (n + 1) % request.size()) {
        // MSG_NOSIGNAL turns a write to a socket the service has closed into an error return
        // instead of a SIGPIPE that would end the test process.
        if (send(fd, &request[n], 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (fd >= 0) close(fd);
    });
  // The request's own time-out (20 s) is far above the service's idle and
  // read time-outs, far below what a starved service took.
  Response r = Request(http_ + "/paypage/tovu/init.json");
  EXPECT_EQ(200, r.status);
  // The slow clients see stop within one 200 ms pause, so join waits at most about that long.
  stop = true;
  for (auto& t : slow) t.join();
  // The idle sockets stay open until the answer is in, so the request competes with all of them.
  for (int fd : held) close(fd);
}

// Clients that each send a request head one byte a second, reconnecting
// when cut off, as an attacker keeps up the load. Bounded: they stop with
// the object.
class SlowHeads {
 public:
  // Run starts from the constructor body, after every member, including the atomics, is
  // initialized. fds_ starts at -1, so the first tick connects every client.
  SlowHeads(const std::string& base, int count) : base_(base), fds_(count, -1) {
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ is checked between 50 ms slices, so join waits at most about one pass plus one slice.
  // The clients still open are closed only after the thread has ended.
  ~SlowHeads() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  // One tick is one pass over all clients, followed by a pause of about one second.
  int ticks() const { return ticks_; }
  int reconnects() const { return reconnects_; }
  // Clients whose last byte was taken.
  int sending() const { return sending_; }

 private:
  // On each tick a closed client only reconnects, without blocking, and restarts its head from
  // byte 0. An open client sends one byte without blocking. EAGAIN or EWOULDBLOCK leaves it for
  // the next tick. Any other error closes it and counts a reconnect.
  void Run() {
    const std::string head = "GET /paypage/tovu/init.json HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    // Bytes each client has sent on its current connection. This picks the next byte of the head.
    std::vector<size_t> sent(fds_.size(), 0);
    while (!stop_) {
      int sending = 0;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) {
          fds_[i] = Connect(base_, false);
          sent[i] = 0;
          continue;
        }
        // Once the head is out, every byte is 'a'. The X-Slow header grows without end, and the
        // blank line that ends a head never comes.
        const char byte = sent[i] < head.size() ? head[sent[i]] : 'a';
        if (send(fds_[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++sent[i];
          ++sending;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
          close(fds_[i]);  // cut off: come back at the next tick
          fds_[i] = -1;
          ++reconnects_;
        }
      }
      // Published once per tick: the clients whose byte was taken on this pass.
      sending_ = sending;
      ++ticks_;
      // The one-second pause is cut into 20 slices of 50 ms, so the destructor's stop is seen
      // quickly.
      for (int slice = 0; slice < 20 && !stop_; ++slice)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  const std::string base_;
  // One descriptor per client; -1 while that client is disconnected. Only Run touches it until the
  // destructor, which joins first.
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  // Atomics, because the test thread reads them while Run writes them.
  std::atomic<int> ticks_{0}, reconnects_{0}, sending_{0};
  std::thread thread_;
};

TEST_F(ServiceTest, SlowRequestHeadsDoNotStallOthers) {
  SlowHeads load(http_, 300);
  // Once the load is up, and again while cut-off clients come back.
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return load.sending() >= 250; }));
  const int first = load.ticks();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Round r waits until 2*(r-1) ticks past the start. With first = 10, the rounds wait for ticks
    // 10, 12 and 14, so later rounds overlap clients that were cut off and came back.
    ASSERT_TRUE(tovu::testing::WaitFor([&] { return load.ticks() >= first + 2 * (round - 1); }));
    Response r = Request(http_ + "/paypage/tovu/init.json");
    EXPECT_EQ(200, r.status) << "answered while the slow clients are connected";
  }
  // At least one slow client was disconnected by the service and counted as a reconnect.
  EXPECT_GT(load.reconnects(), 0) << "slow heads are cut off";
}

TEST_F(ServiceTest, RequestHeadMustArriveWithinTheDeadline) {
  // A byte every 20 ms never trips a per-read time-out; only a deadline for
  // the whole head ends it.
  int fd = Connect(http_, true);
  ASSERT_GE(fd, 0);
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  size_t sent = 0;
  // Each call sends one byte, or 'a' once the head is out. A failed send, or a readable socket
  // whose recv gives end of stream or an error, means the service closed the connection. Bytes the
  // service sends back do not count as a close.
  bool cut = tovu::testing::WaitFor([&] {
    const char byte = sent < head.size() ? head[sent] : 'a';
    if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return true;
    ++sent;
    pollfd p{fd, POLLIN, 0};
    char c;
    if (poll(&p, 1, 0) == 1 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return true;
    return false;
  }, 30000);
  close(fd);
  EXPECT_TRUE(cut) << "still open after " << sent << " bytes";
}

// Socket activation: the desktop's service manager listens and hands the
// sockets over (HTTP, then HTTPS) when the first client comes.
TEST_F(ServiceTest, ServesOnSocketsHandedOverAtStart) {
  // Binding port 0 lets the kernel choose a free port, which getsockname reads back. Any failure
  // returns {-1, 0}.
  auto listening = [] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return std::pair<int, int>(-1, 0);
    return std::pair<int, int>(fd, ntohs(addr.sin_port));
  };
  const auto [http_fd, http_port] = listening();
  const auto [https_fd, https_port] = listening();
  ASSERT_GE(http_fd, 0);
  ASSERT_GE(https_fd, 0);
  const std::string folder = tovu::testing::MakeScratchDir("service-activated");
  const std::string ready = folder + "/ready", certs = folder_ + "/certs";
  // Ports 0 on the command line, so any port the service reports must come from the sockets it was
  // handed.
  std::vector<std::string> args = {TOVU_SERVICE_BIN, "--dev", "--data", folder + "/data",
                                   "--port", "0", "--https-port", "0",
                                   "--cert", certs + "/server.pem", "--key", certs + "/server.key",
                                   "--ready-file", ready};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The argument vector is built before fork, so the child only rearranges descriptors and the
  // environment before execv.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Under the LISTEN_FDS convention, handed-over sockets start at descriptor 3. HTTP goes on 3
    // and HTTPS on 4, in the order the service expects.
    dup2(http_fd, 3);
    dup2(https_fd, 4);
    // LISTEN_PID must be the pid of the process that reads it, and execv keeps the child's pid.
    // The text is built in fixed buffers without allocation. The array's bytes past the literal
    // start at zero, which terminates the text.
    char pid_text[32] = "LISTEN_PID=";
    char digits[16];
    int n = 0;
    // Digits come out least significant first and are copied back reversed after the 11-character
    // prefix. Pid 4321 gives digits "1234" and then the text LISTEN_PID=4321.
    for (pid_t p = getpid(); p > 0; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
    for (int i = 0; i < n; ++i) pid_text[11 + i] = digits[n - 1 - i];
    putenv(pid_text);
    putenv(const_cast<char*>("LISTEN_FDS=2"));
    // If execv returns, _exit ends the child without running the parent's exit handlers.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes its copies, so only the child holds the listening sockets.
  close(http_fd);
  close(https_fd);
  const bool started = tovu::testing::WaitFor([&] {
    // The ready file is complete once its https line is there.
    return ReadFile(ready).find("https=") != std::string::npos;
  }, 20000);
  if (started) {
    // The reported ports must be those of the handed-over sockets.
    EXPECT_EQ("http=" + std::to_string(http_port) + "\nhttps=" + std::to_string(https_port) + "\n",
              ReadFile(ready));
    EXPECT_EQ(200, Request("http://127.0.0.1:" + std::to_string(http_port) + "/paypage/tovu/init.json").status);
    EXPECT_EQ(200, Request("https://127.0.0.1:" + std::to_string(https_port) + "/paypage/tovu/init.json").status);
  }
  // The child is killed and reaped whether or not it started, before the last assertion can end
  // the test.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(started) << "the service never reported its ports";
}

TEST_F(ServiceTest, TemplateListServesPictures) {
  // The list is a form POST naming the software. It must hold at least three templates.
  Json::Value list = Parse(Request(https_ + "/api/v2/tovu/muban/list", "soft=tovu").body);
  ASSERT_EQ(200, list["code"].asInt());
  ASSERT_GE(list["data"]["list"].size(), 3u);
  Response cover = Request(list["data"]["list"][0]["cover"].asString());
  EXPECT_EQ(200, cover.status);
  // The cover must begin with the eight-byte PNG file signature. The length is passed explicitly.
  EXPECT_EQ(0u, cover.body.find(std::string("\x89PNG\r\n\x1a\n", 8))) << "a picture the hub stores";
  // Details with an empty token are refused with code 401.
  EXPECT_EQ(401, Parse(Request(https_ + "/api/v2/tovu/muban/detail", "soft=tovu&id=7&jwt=").body)["code"].asInt());
}

TEST_F(ServiceTest, TemplateDownloadIsARealArchiveNamedAfterTheTemplate) {
  Json::Value list = Parse(Request(https_ + "/api/v2/tovu/muban/list", "soft=tovu").body);
  ASSERT_GE(list["data"]["list"].size(), 1u);
  for (const Json::Value& t : list["data"]["list"]) {
    const std::string id = std::to_string(t["id"].asInt());
    SCOPED_TRACE("template " + id);
    // Every listed template must download by its numeric id.
    Response r = Request(https_ + "/muban/download/" + id);
    ASSERT_EQ(200, r.status);
    EXPECT_NE(std::string::npos, r.headers.find("Content-Type: application/zip"));
    EXPECT_NE(std::string::npos, r.headers.find("Access-Control-Allow-Origin: *"))
        << "the hub's page reads it to show the progress";
    // The UTF-8 name is expected percent-encoded the way FormEncode encodes it, as the filename*
    // parameter next to the plain ASCII fallback name.
    const std::string encoded_name = tovu::FormEncode(t["name"].asString()) + ".zip";
    EXPECT_NE(std::string::npos,
              r.headers.find("Content-Disposition: attachment; filename=\"template-" + id +
                             ".zip\"; filename*=UTF-8''" + encoded_name))
        << r.headers;
    const std::string zip = folder_ + "/template-" + id + ".zip";
    WriteFile(zip, r.body);
    // The archive must pass unzip's integrity test before it is extracted.
    ASSERT_EQ(0, std::system(("unzip -tq " + zip + " >/dev/null").c_str())) << "a valid archive";
    const std::string out = folder_ + "/template-" + id;
    ASSERT_EQ(0, std::system(("unzip -q -o " + zip + " -d " + out).c_str()));
    EXPECT_EQ(0u, ReadFile(out + "/cover.svg").find("<svg"));
    // The text file inside the archive names the template.
    EXPECT_NE(std::string::npos, ReadFile(out + "/说明.txt").find(t["name"].asString()));
  }
  EXPECT_EQ(404, Request(https_ + "/muban/download/999").status);
}

TEST_F(ServiceTest, FeedbackStoresFieldsAndPictures) {
  std::string picture = folder_ + "/shot.png";
  // The file starts with the PNG signature followed by a few other bytes, 12 bytes in all.
  WriteFile(picture, std::string("\x89PNG\r\n\x1a\nfake", 12));
  CURL* c = curl_easy_init();
  curl_mime* mime = curl_mime_init(c);
  auto field = [&](const char* name, const std::string& value) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, name);
    // The length is given explicitly, so the empty phoneNo still goes out as a part with no bytes.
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
  // The content is stored byte for byte, markup included.
  EXPECT_EQ(std::vector<std::string>{"按钮太小 <b>"}, Query("SELECT content FROM feedback"));
  auto files = Query("SELECT path FROM feedback_files");
  ASSERT_EQ(1u, files.size());
  // The stored path holds exactly the bytes that were uploaded.
  EXPECT_EQ(ReadFile(picture), ReadFile(files[0]));
  EXPECT_NE(std::string::npos,
            Request(http_ + "/admin", {}, {service().admin_authorization()}).body.find("按钮太小 &lt;b&gt;"));
}

TEST_F(ServiceTest, AdminNeedsThePasswordAndShowsNoMachineNumber) {
  // A service of its own: the event and user stay out of the other tests.
  tovu::testing::ServiceProcess own;
  own.set_certs_folder(folder_ + "/certs");
  std::string error;
  ASSERT_TRUE(own.Start(tovu::testing::MakeScratchDir("service-admin"), &error)) << error;
  const std::string mn = "MNADMINSECRET";
  // A user and a start event whose machine number the admin page must not reveal.
  ASSERT_FALSE(SignIn(own.http(), mn).empty());
  const std::string body = R"({"appId":"tovu","mac":")" + mn + R"(","actype":"start"})";
  ASSERT_EQ(200, Request(own.http() + "/api/count/push",
                         SignedEventPayload(body, mn, 1700000001, "St4tsSaltTovu2026")).status);
  const std::string password = own.admin_password();
  // The service's admin password is 32 characters.
  ASSERT_EQ(32u, password.size());
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {"no password", {}, 401},
      {"wrong password", {"Authorization: Basic " + tovu::Base64Encode("admin:" + password.substr(1) + "x")}, 401},
      {"other user", {"Authorization: Basic " + tovu::Base64Encode("root:" + password)}, 401},
      {"right password", {own.admin_authorization()}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = Request(own.https() + "/admin", {}, c.headers);
    EXPECT_EQ(c.status, r.status);
    // Each refusal must ask for Basic credentials.
    if (r.status == 401) {
      EXPECT_NE(std::string::npos, r.headers.find("WWW-Authenticate: Basic"));
    }
    if (r.status != 200) continue;
    EXPECT_NE(std::string::npos, r.body.find("start")) << "the event is listed";
    // Not even the first six characters of the machine number may appear. That is the part a new
    // user's nickname is built from.
    EXPECT_EQ(std::string::npos, r.body.find("MNADMI")) << "nor any part of the machine number";
  }
}

TEST_F(ServiceTest, DataFolderDatabaseLogAndPicturesAreTheUsersAlone) {
  // Made 0755/0644 by an earlier version: tightened at start.
  const std::string folder = tovu::testing::MakeScratchDir("service-private");
  const std::string log = folder + "/requests.log";
  // The folder and the log are made readable by others beforehand. The service must tighten the
  // permissions of existing files too.
  fs::create_directories(folder + "/data");
  chmod((folder + "/data").c_str(), 0755);
  WriteFile(log, "");
  chmod(log.c_str(), 0644);
  tovu::testing::ServiceProcess own;
  own.set_certs_folder(folder_ + "/certs");
  own.set_extra_args({"--log", log});
  // With umask 022 during the start, files and folders created without explicit modes would come
  // out 0644 and 0755. The test's own umask is restored at once.
  const mode_t old_mask = umask(022);
  std::string error;
  const bool started = own.Start(folder, &error);
  umask(old_mask);
  ASSERT_TRUE(started) << error;
  // One feedback with a 100-byte picture, so a picture file and its folder exist.
  ASSERT_EQ(200, FeedbackTo(own.http(), {100}).status);
  const std::string picture = own.Query("SELECT path FROM feedback_files").at(0);
  struct Case {
    std::string path;
    mode_t mode;
  } cases[] = {
      {own.data_folder(), 0700},
      {own.database(), 0600},
      {log, 0600},
      {own.data_folder() + "/service.ini", 0600},
      {fs::path(picture).parent_path().string(), 0700},
      {picture, 0600},
  };
  for (const Case& c : cases) {
    // On PostgreSQL the database files belong to the database server, so their mode is not
    // checked.
    if (own.on_postgres() && c.path == own.database()) continue;  // the server's files
    struct stat st{};
    ASSERT_EQ(0, stat(c.path.c_str(), &st)) << c.path;
    // Masking with 07777 keeps the permission bits, including setuid, setgid and sticky, and drops
    // the file-type bits.
    EXPECT_EQ(c.mode, st.st_mode & 07777) << c.path;
  }
}

TEST_F(ServiceTest, RefusesTheBuiltInKeysUnlessStartedForDevelopment) {
  const std::string folder = tovu::testing::MakeScratchDir("service-keys");
  // Keys of the lengths the service requires: 16 characters for the sign-in page and 17 for the
  // salt.
  tovu::DeploySettings fresh;
  fresh.login_page_key = "Zq8Rt5Wm1Xc4Vb7N";
  fresh.stats_salt = "Hs2Jd9Kf3Lg6Mn0Pq";
  const std::string fresh_folder = folder + "/fresh", builtin_folder = folder + "/builtin",
                    short_folder = folder + "/short";
  for (const std::string& f : {fresh_folder, builtin_folder, short_folder}) fs::create_directories(f);
  ASSERT_TRUE(tovu::WriteDeploySettings(fresh_folder, fresh));
  // A default-constructed DeploySettings is written as is, so its keys are the built-in ones.
  ASSERT_TRUE(tovu::WriteDeploySettings(builtin_folder, tovu::DeploySettings{}));
  // The sign-in key here has 12 characters instead of 16; the salt is correct.
  WriteFile(short_folder + "/deploy.ini", "[keys]\nlogin_page=Zq8Rt5Wm1Xc4\nstats_salt=Hs2Jd9Kf3Lg6Mn0Pq\n");
  struct Case {
    const char* name;
    std::string deploy;
    bool dev;
    bool starts;
  } cases[] = {
      {"no deploy file", "", false, false},
      {"built-in keys", builtin_folder + "/deploy.ini", false, false},
      {"key of the wrong length", short_folder + "/deploy.ini", false, false},
      {"missing deploy file", folder + "/none/deploy.ini", false, false},
      {"the deployment's keys", fresh_folder + "/deploy.ini", false, true},
      {"development switch", "", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tovu::testing::ServiceProcess service;
    service.set_certs_folder(folder_ + "/certs");
    service.set_development(c.dev);
    std::string error;
    // ++n gives every case its own run folder, run1 to run6.
    EXPECT_EQ(c.starts, service.Start(folder + "/run" + std::to_string(++n), &error, c.deploy)) << error;
  }
}

std::string SignIn(const std::string& base, const std::string& mn, std::string* ticket_out) {
  // In a path a space is "%20", not the form's "+".
  std::string path = tovu::FormEncode(mn);
  // Each pass searches from the start again. The "%20" put in holds no '+', so the loop ends once
  // every '+' is replaced.
  for (size_t at; (at = path.find('+')) != std::string::npos;) path.replace(at, 1, "%20");
  Response page = ServiceTest::Get(base + "/oauth/goto/tovu/tovu/" + path);
  std::smatch m;
  // No ticket on the page, or no success text after confirming, makes the result empty.
  if (!std::regex_search(page.body, m, std::regex("/oauth/confirm/([0-9a-f]+)"))) return {};
  std::string ticket = m[1];
  if (ticket_out) *ticket_out = ticket;
  if (ServiceTest::Get(base + "/oauth/confirm/" + ticket).body.find("登录成功") == std::string::npos)
    return {};
  // The poll's state is not checked. A missing result fails in decoding, which also returns empty.
  Json::Value poll = ServiceTest::ParseJson(ServiceTest::Get(base + "/oauth/poll/" + ticket).body);
  auto sealed = tovu::Base64Decode(poll["result"].asString());
  auto plain = sealed ? tovu::Aes128EcbDecrypt(*sealed, "Lp3Xk8Qw2Zr6Vn0B") : std::nullopt;
  return plain ? ServiceTest::ParseJson(*plain)["data"]["jwt"].asString() : std::string();
}

// Two instances of the service on one database, and one with a tiny
// statistics queue: whatever one instance keeps, the other must see.
class ServiceInstancesTest : public ServiceTest {
 protected:
  static void SetUpTestSuite() {
    // The base suite's service starts first; both extra processes take their certificates from its
    // folder.
    ServiceTest::SetUpTestSuite();
    if (HasFatalFailure()) return;
    std::string error;
    second_ = new tovu::testing::ServiceProcess();
    second_->set_certs_folder(folder_ + "/certs");
    // second_ runs on the suite's service's database. Whatever one instance stores, the other must
    // see.
    second_->share_database_of(service());
    ASSERT_TRUE(second_->Start(tovu::testing::MakeScratchDir("service-second"), &error)) << error;
    // Events wait in the queue for 3 s unless it fills: two fit.
    narrow_ = new tovu::testing::ServiceProcess();
    narrow_->set_certs_folder(folder_ + "/certs");
    // A queue of two events that waits 3 s before writing. A third event arriving within those 3 s
    // finds the queue full.
    narrow_->set_extra_args({"--event-queue", "2", "--event-flush-ms", "3000", "--event-quiet-ms", "3000"});
    ASSERT_TRUE(narrow_->Start(tovu::testing::MakeScratchDir("service-narrow"), &error)) << error;
  }
  // Both extra processes are deleted before the base suite's teardown runs.
  static void TearDownTestSuite() {
    delete second_;
    delete narrow_;
    second_ = narrow_ = nullptr;
    ServiceTest::TearDownTestSuite();
  }

  // Machine numbers and times are unique per actype and n. Event("burst", 3) signs machine number
  // MN-burst-3 at time 1700000003.
  static std::string Event(const std::string& actype, int n) {
    const std::string mac = "MN-" + actype + "-" + std::to_string(n);
    return SignedEventPayload(R"({"mac":")" + mac + R"(","actype":")" + actype + R"("})", mac, 1700000000 + n,
                              "St4tsSaltTovu2026");
  }
  static int64_t Count(const tovu::testing::ServiceProcess& on, const std::string& actype) {
    const auto rows = on.Query("SELECT COUNT(*) FROM events WHERE actype = '" + actype + "'");
    // -1 when the query returns no row. Otherwise the COUNT text is parsed.
    return rows.empty() ? -1 : std::stoll(rows[0]);
  }

  static inline tovu::testing::ServiceProcess* second_ = nullptr;
  static inline tovu::testing::ServiceProcess* narrow_ = nullptr;
};

TEST_F(ServiceInstancesTest, SignInStartedOnOneInstanceFinishesOnTheOther) {
  const std::string first = http_, second = second_->http();
  Response page = Request(first + "/oauth/goto/tovu/tovu/MNTWO");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("/oauth/confirm/([0-9a-f]+)")));
  const std::string ticket = m[1];
  // The ticket made on the first instance is already known to the second, through the shared
  // database.
  EXPECT_EQ("waiting", Parse(Request(second + "/oauth/poll/" + ticket).body)["state"].asString());

  // Phones confirming on both instances at once: one signs in.
  std::vector<std::string> pages(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < pages.size(); ++i)
    threads.emplace_back([&, i] { pages[i] = Request((i % 2 ? first : second) + "/oauth/confirm/" + ticket).body; });
  for (auto& t : threads) t.join();
  int confirmed = 0;
  for (const auto& p : pages) confirmed += p.find("登录成功") != std::string::npos;
  EXPECT_EQ(1, confirmed);

  // Collected once, whichever instance the poll reaches.
  Json::Value done = Parse(Request(first + "/oauth/poll/" + ticket).body);
  EXPECT_EQ("done", done["state"].asString());
  EXPECT_EQ("expired", Parse(Request(second + "/oauth/poll/" + ticket).body)["state"].asString());
  auto sealed = tovu::Base64Decode(done["result"].asString());
  auto plain = sealed ? tovu::Aes128EcbDecrypt(*sealed, "Lp3Xk8Qw2Zr6Vn0B") : std::nullopt;
  ASSERT_TRUE(plain);
  const std::string jwt = Parse(*plain)["data"]["jwt"].asString();
  EXPECT_EQ(200, Parse(Request(second + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt).body)["code"].asInt());
  EXPECT_EQ(200, Parse(Request(first + "/api/client/logout?soft=tovu&jwt=" + jwt).body)["code"].asInt());
  // A logout on the first instance must also end the session on the second.
  EXPECT_EQ(401, Parse(Request(second + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt).body)["code"].asInt())
      << "a session ended on one instance is ended on all";
}

TEST_F(ServiceInstancesTest, ConcurrentEventsOnBothInstancesAreAllCounted) {
  constexpr int kClients = 16, kEach = 8;
  std::atomic<int> answered_ok{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      // Clients alternate between the two instances. Event numbers c*kEach+i run from 0 to 127
      // without repeats.
      const std::string base = c % 2 ? http_ : second_->http();
      for (int i = 0; i < kEach; ++i)
        answered_ok += Request(base + "/api/count/push", Event("burst", c * kEach + i)).status == 200;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(kClients * kEach, answered_ok.load());
  // All 128 events are counted through the suite's service, whose database both instances share.
  EXPECT_EQ(kClients * kEach, Count(service(), "burst"));
}

TEST_F(ServiceInstancesTest, EveryEventAnsweredOkOutlivesAKilledInstance) {
  tovu::testing::ServiceProcess doomed;
  doomed.set_certs_folder(folder_ + "/certs");
  doomed.share_database_of(service());
  std::string error;
  ASSERT_TRUE(doomed.Start(tovu::testing::MakeScratchDir("service-doomed"), &error)) << error;
  std::atomic<int> answered_ok{0}, sent{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      while (!stop) answered_ok += Request(doomed.http() + "/api/count/push", Event("doomed", sent++)).status == 200;
    });
  // The process is stopped only after more than 50 events have been answered 200.
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return answered_ok > 50; }));
  doomed.Stop();  // killed, not asked to stop
  stop = true;
  for (auto& t : clients) t.join();
  // LE rather than EQ: only the loss of an event answered 200 is a failure. Events stored whose
  // answers never arrived are allowed.
  EXPECT_LE(answered_ok.load(), Count(service(), "doomed")) << "an event answered 200 was lost";
}

TEST_F(ServiceInstancesTest, AFullStatisticsQueueAnswers503AndKeepsWhatItTook) {
  std::vector<long> statuses(3);
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i)
    clients.emplace_back([&, i] { statuses[i] = Request(narrow_->http() + "/api/count/push", Event("narrow", i)).status; });
  for (auto& t : clients) t.join();
  // Which client gets the 503 depends on arrival order, so the statuses are compared sorted.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ((std::vector<long>{200, 200, 503}), statuses);
  // The two events answered 200 are written later, when the queue's wait ends.
  EXPECT_EQ(2, Count(*narrow_, "narrow")) << "the two taken are stored, the refused one is not";
}

// Control bytes and DEL become \xNN in lowercase hex, and a backslash is doubled, so an escape
// cannot be written into the path itself. Bytes of 0x80 and above are kept, so UTF-8 stays
// readable. After a sign-in prefix, the whole rest, including a trailing line feed, becomes
// <redacted>. For example, "/a" DEL "\b" is logged as /a\x7f\\b.
TEST(RequestLogTest, EscapesControlCharactersAndRedactsTickets) {
  struct Case {
    const char* name;
    std::string path, logged;
  } cases[] = {
      {"plain", "/api/count/push", "/api/count/push"},
      {"line feed", "/x\nhttp GET /forged 200 0", "/x\\x0ahttp GET /forged 200 0"},
      {"carriage return and escape", "/a\r\x1b[2J", "/a\\x0d\\x1b[2J"},
      {"delete and backslash", "/a\x7f\\b", "/a\\x7f\\\\b"},
      {"UTF-8 stays", "/muban/机器", "/muban/机器"},
      {"machine number of a sign-in page", "/oauth/goto/tovu/tovu/MN123", "/oauth/goto/tovu/tovu/<redacted>"},
      {"confirmation ticket", "/oauth/confirm/0123abcd", "/oauth/confirm/<redacted>"},
      {"poll ticket", "/oauth/poll/0123abcd\n", "/oauth/poll/<redacted>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.logged, tovu::service::LoggedPath(c.path)) << c.name;
}

// The limit counts characters, not bytes: "a机b器" cut to 3 gives "a机b", which is five bytes. A
// character cut short, or a stray continuation byte, ends the text just before it.
TEST(RequestLogTest, Utf8PrefixCutsOnWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    size_t chars;
    std::string prefix;
  } cases[] = {
      {"ASCII", "MN123456", 6, "MN1234"},
      {"three-byte characters", "机器号码一二三", 6, "机器号码一二"},
      {"mixed", "a机b器", 3, "a机b"},
      {"four-byte character", "\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
      {"shorter than the limit", "机", 6, "机"},
      {"truncated character ends the text", std::string("ab\xe6\x9c"), 6, "ab"},
      {"stray continuation byte ends the text", std::string("a\x80" "b"), 6, "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.prefix, tovu::service::Utf8Prefix(c.text, c.chars)) << c.name;
}

TEST(ConnectionQueueTest, ServesAtMostTheCapAndHoldsTheAcceptorBeyondTheWaitingRoom) {
  // At most two jobs run and one more may wait. A further enqueue blocks its caller until a place
  // frees up.
  tovu::service::ConnectionQueue queue(2, 1);
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> running{0}, most{0}, completed{0};
  auto job = [&] {
    int now = ++running;
    // This raises most to now unless it is already at least now. On failure compare_exchange_weak
    // reloads seen. With most at 1 and now at 2, it stores 2.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::unique_lock<std::mutex> lock(mu);
    // Every job holds its slot until open is set, so the running count can be observed.
    cv.wait(lock, [&] { return open; });
    --running;
    ++completed;
  };
  queue.enqueue(job);
  queue.enqueue(job);
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return running == 2; }));
  // Two running plus this one waiting reaches the cap, and the call still returns.
  queue.enqueue(job);  // waits: two served, one waiting is the cap
  std::atomic<bool> calling{false};
  int completed_when_taken = -1;
  std::thread acceptor([&] {
    // calling only shows that the fourth call has started. Whether it has blocked yet is not known
    // here.
    calling = true;
    queue.enqueue(job);
    completed_when_taken = completed;
  });
  ASSERT_TRUE(tovu::testing::WaitFor([&] { return calling.load(); }));
  {
    // open is set under the mutex, so no job can miss it between checking the predicate and
    // waiting.
    std::lock_guard<std::mutex> lock(mu);
    open = true;
  }
  cv.notify_all();
  acceptor.join();
  // The fourth enqueue returned only after at least one job had finished.
  EXPECT_GE(completed_when_taken, 1) << "the fourth connection was taken before one ended";
  EXPECT_TRUE(tovu::testing::WaitFor([&] { return completed == 4; }));
  // Never more than two jobs ran at once.
  EXPECT_EQ(2, most.load());
  queue.shutdown();
}

// A second service with small limits, a short sign-in life and its log in a file.
class ServiceLimitsTest : public ServiceTest {
 protected:
  static void SetUpTestSuite() {
    ServiceTest::SetUpTestSuite();
    limited_folder_ = tovu::testing::MakeScratchDir("service-limits");
    log_ = limited_folder_ + "/requests.log";
    limited_ = new tovu::testing::ServiceProcess();
    // Sign-in tickets live 2 s. Bodies are limited to 1 MiB, and feedback to two pictures of at
    // most 64 KiB each.
    limited_->set_extra_args({"--log", log_, "--login-timeout", "2", "--max-body", "1048576",
                              "--max-pictures", "2", "--max-picture", "65536"});
    std::string error;
    ASSERT_TRUE(limited_->Start(limited_folder_, &error)) << error;
    // Base address of the limited service, used by Feedback and the tests below.
    base_ = limited_->http();
  }
  static void TearDownTestSuite() {
    delete limited_;
    limited_ = nullptr;
    ServiceTest::TearDownTestSuite();
  }

  static Response Feedback(const std::vector<size_t>& picture_sizes) {
    return FeedbackTo(base_, picture_sizes);
  }

  static inline tovu::testing::ServiceProcess* limited_ = nullptr;
  static inline std::string limited_folder_, log_, base_;
};

TEST_F(ServiceLimitsTest, LogHoldsNoTicketOrTokenAndNoForgedLine) {
  std::string ticket;
  // The ticket is kept so the log can be searched for it.
  std::string jwt = SignIn(base_, "MNLOG", &ticket);
  ASSERT_FALSE(jwt.empty());
  Request(base_ + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt);
  // A path whose encoded line feed would begin a forged log line if it were written raw.
  Request(base_ + "/x%0Ahttp%20GET%20/forged%20200%200");
  std::string log;
  // The log is written without waiting for the request, so it is read again until both requests
  // appear.
  ASSERT_TRUE(tovu::testing::WaitFor([&] {
    log = ReadFile(log_);
    return log.find("/userinfo") != std::string::npos && log.find("forged") != std::string::npos;
  }));
  EXPECT_EQ(std::string::npos, log.find(ticket));
  EXPECT_EQ(std::string::npos, log.find(jwt));
  EXPECT_EQ(std::string::npos, log.find("MNLOG")) << "the machine number alone signs its owner in";
  EXPECT_NE(std::string::npos, log.find("/oauth/confirm/<redacted>"));
  // No line of the log may start with the forged text.
  EXPECT_EQ(std::string::npos, log.find("\nhttp GET /forged")) << log;
  EXPECT_NE(std::string::npos, log.find("/x\\x0ahttp GET /forged")) << log;
}

TEST_F(ServiceLimitsTest, TicketsExpireConfirmedOrNot) {
  auto ticket_of = [](const std::string& page) {
    std::smatch m;
    return std::regex_search(page, m, std::regex("/oauth/confirm/([0-9a-f]+)")) ? m[1].str() : "";
  };
  std::string confirmed = ticket_of(Request(base_ + "/oauth/goto/tovu/tovu/MNEXP").body);
  // Two tickets for the same machine number: one is confirmed and never collected, the other is
  // never confirmed.
  std::string waiting = ticket_of(Request(base_ + "/oauth/goto/tovu/tovu/MNEXP").body);
  ASSERT_FALSE(confirmed.empty() || waiting.empty());
  ASSERT_NE(std::string::npos, Request(base_ + "/oauth/confirm/" + confirmed).body.find("登录成功"));
  // Tickets live 2 s here; the service's clock moves on 3 s. The session of an
  // uncollected confirmation goes with them.
  tovu::testing::WriteFile(limited_->overrides_file(), R"({"clock":{"advance_s":3}})");
  EXPECT_EQ("expired", Parse(Request(base_ + "/oauth/poll/" + confirmed).body)["state"].asString());
  // Confirming after the ticket's life shows the expired text.
  EXPECT_NE(std::string::npos, Request(base_ + "/oauth/confirm/" + waiting).body.find("二维码已过期"));
  EXPECT_EQ("expired", Parse(Request(base_ + "/oauth/poll/" + waiting).body)["state"].asString());
  tovu::testing::WriteFile(limited_->overrides_file(), "{}");
}

TEST_F(ServiceLimitsTest, InitialClientPasswordIsNotDerivedFromTheMachineNumber) {
  // The same machine number on two services: equal passwords would mean
  // they are computed from it.
  auto password = [](const std::string& base) {
    std::string jwt = SignIn(base, "MNPASS");
    return Parse(Request(base + "/api/v2/client/userinfo?soft=tovu&jwt=" + jwt).body)["data"]
                ["client_password"].asString();
  };
  // The same machine number on the limited service and on the suite's main one.
  std::string a = password(base_), b = password(http_);
  EXPECT_EQ(8u, a.size());
  EXPECT_NE(a, b);
}

TEST_F(ServiceLimitsTest, OversizedBodiesAreRefused) {
  // "data=" plus 2 MiB of x, 2097157 bytes in all, more than the 1 MiB limit.
  const std::string big = "data=" + std::string(2 << 20, 'x');
  // libcurl announces a body this large with Expect: 100-continue, so the service can refuse it
  // before it is sent.
  EXPECT_EQ(413, Request(base_ + "/api/count/push", big).status) << "announced with Expect: 100-continue";
  // "Expect:" with nothing after the colon suppresses that header, so the body follows the head at
  // once and is refused all the same.
  EXPECT_EQ(413, Request(base_ + "/api/count/push", big, {"Expect:"}).status) << "sent at once";
  // Small bodies still reach the handler. data=x carries no valid signed event, hence the 400.
  EXPECT_EQ(400, Request(base_ + "/api/count/push", "data=x").status) << "small bodies still served";
}

TEST_F(ServiceLimitsTest, FeedbackPicturesAreLimitedInCountAndSize) {
  struct Case {
    const char* name;
    std::vector<size_t> pictures;
    long status;
  } cases[] = {
      {"two small pictures", {1000, 1000}, 200},
      {"one picture too many", {10, 10, 10}, 413},
      {"one picture too large", {65537}, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, Feedback(c.pictures).status);
  }
  // Only the first case is stored, as one row.
  EXPECT_EQ(std::vector<std::string>{"1"},
            limited_->Query("SELECT COUNT(*) FROM feedback"))
      << "refused feedback is not stored";
}

// A second service on the ports a running one holds fails to listen
// instead of sharing its clients.
TEST(GuardedServerTest, PortsHeldByARunningServiceAreNotShared) {
  tovu::service::GuardedServer first(tovu::service::GuardLimits{}, nullptr);
  // Port 0 makes the kernel choose a port, and Bind returns the port it got.
  const int port = first.Bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  tovu::service::GuardedServer second(tovu::service::GuardLimits{}, nullptr);
  // The second Bind on the held address and port must fail with -1 instead of succeeding next to
  // the first.
  EXPECT_EQ(second.Bind("127.0.0.1", port), -1);
}

}  // namespace

// Netsling.dll loaded by path, as its callers load it, against a real
// service.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include "common/crypto.h"
#include "common/deploy_settings.h"
#include "common/text.h"
#include "netsling/netsling.h"
#include "tests/support/hermetic.h"
#include "tests/support/ports.h"
#include "tests/support/service_process.h"
#include "tests/support/service_suite.h"

namespace {

// These are function pointers looked up by symbol name in one loaded copy of the library. Each
// stays null when its symbol is missing or loading fails.
struct Api {
  decltype(&http_init) init = nullptr;
  decltype(&create_post_request) post = nullptr;
  decltype(&create_content_request) content = nullptr;
  decltype(&create_content_request_utf8) content_utf8 = nullptr;
  decltype(&http_set_timeout_ms) set_timeout = nullptr;
};

// RTLD_NOW resolves every symbol at load time. Failures are recorded as non-fatal expectations,
// and the returned Api then has null members.
Api Load(const std::string& path) {
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, lib) << dlerror();
  Api api;
  if (!lib) return api;
  api.init = reinterpret_cast<decltype(api.init)>(dlsym(lib, "http_init"));
  api.post = reinterpret_cast<decltype(api.post)>(dlsym(lib, "create_post_request"));
  api.content = reinterpret_cast<decltype(api.content)>(dlsym(lib, "create_content_request"));
  api.content_utf8 = reinterpret_cast<decltype(api.content_utf8)>(dlsym(lib, "create_content_request_utf8"));
  api.set_timeout = reinterpret_cast<decltype(api.set_timeout)>(dlsym(lib, "http_set_timeout_ms"));
  EXPECT_TRUE(api.init && api.post && api.content && api.content_utf8 && api.set_timeout);
  return api;
}

// Collects handler calls; Wait() returns once the first arrived. Outcomes
// live until the program ends (NewOutcome), so a late second call still
// lands in its own record, and the suite's end counts every record again
// (NetslingTest::TearDownTestSuite).
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  int status = -1;
  std::string body;

  // The body is copied under the lock, because the pointer is valid only during the call. Counting
  // calls lets a duplicate call show up later.
  static void OnContent(void* self, const char* body) {
    auto* o = static_cast<Outcome*>(self);
    std::lock_guard<std::mutex> lock(o->mu);
    ++o->calls;
    o->body = body;
    o->cv.notify_all();
  }
  // The predicate form also catches a call that arrived before waiting began. The result is false
  // after 30 seconds without any call.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [this] { return calls > 0; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
};

// A deque keeps earlier elements in place on emplace_back, so the context pointers already given
// to the library stay valid.
std::deque<Outcome>& Outcomes() {
  static auto* outcomes = new std::deque<Outcome>;  // never destroyed: workers may still call
  return *outcomes;
}

Outcome& NewOutcome() { return Outcomes().emplace_back(); }

// The post callback has no context argument, so the record it fills is reached through this
// global. It is set before each post.
Outcome* g_post_outcome = nullptr;
void OnPost(int status, const char* body) {
  std::lock_guard<std::mutex> lock(g_post_outcome->mu);
  ++g_post_outcome->calls;
  g_post_outcome->status = status;
  g_post_outcome->body = body;
  g_post_outcome->cv.notify_all();
}

class NetslingTest : public tovu::testing::ServiceSuite<NetslingTest> {
 protected:
  // The library takes its CA file from the settings beside its own module. So a copy in a scratch
  // folder, with settings naming the service's CA, is what trusts the test certificate.
  static void SetUpTestSuite() {
    StartService();
    if (HasFatalFailure()) return;
    // An installation folder whose deploy.ini trusts the test CA.
    install_ = tovu::testing::MakeScratchDir("install");
    std::filesystem::copy_file(NETSLING_PATH, install_ + "/Netsling.dll");
    tovu::DeploySettings settings;
    settings.ca_file = service().ca_file();
    ASSERT_TRUE(tovu::WriteDeploySettings(install_, settings));
    api_ = Load(install_ + "/Netsling.dll");
    api_.init();
  }
  static void TearDownTestSuite() {
    // A request queued after all others has finished: what the earlier ones
    // would still call has had its turn. Every accepted request calls once.
    Outcome& last = NewOutcome();
    // Restoring the default timeout keeps a short timeout left by a failure case from failing this
    // final request.
    api_.set_timeout(0);
    api_.content_utf8((service().https() + "/paypage/tovu/init.json").c_str(),
                      Outcome::OnContent, &last, 0);
    EXPECT_TRUE(last.Wait());
    // Every record is counted again here, so a late second call to any earlier handler shows as 2.
    for (size_t i = 0; i < Outcomes().size(); ++i)
      EXPECT_EQ(1, Outcomes()[i].Calls()) << "request " << i << " of the suite";
    StopService();
  }
  // Clearing the service overrides and the timeout keeps one case's delay or error status from
  // reaching the next test.
  void TearDown() override {
    tovu::testing::WriteFile(service().overrides_file(), "{}");
    api_.set_timeout(0);
  }

  static inline std::string install_;
  static inline Api api_;
};

TEST_F(NetslingTest, PostsAFormAndCallsBackOnce) {
  const std::string salt(tovu::kDefaultStatsSalt);
  std::string body = R"({"mac":"m1","actype":"netsling"})";
  // sign is the MD5 hex of "m1", the time "42" and the salt, concatenated in that order, and time
  // repeats the same 42.
  std::string form = "data=" + tovu::FormEncode(body) + "&sign=" + tovu::Md5Hex("m1" "42" + salt) + "&time=42";
  Outcome& outcome = NewOutcome();
  g_post_outcome = &outcome;
  // The last two arguments are accepted and ignored by the library.
  ASSERT_EQ(0, api_.post((service().https() + "/api/count/push").c_str(), OnPost, form.c_str(), 0, 1));
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ(200, outcome.status) << outcome.body;
  EXPECT_EQ(1, outcome.Calls());
}

TEST_F(NetslingTest, ContentArrivesAsGbkOrUtf8) {
  Outcome& gbk = NewOutcome();
  Outcome& utf8 = NewOutcome();
  std::string url = service().https() + "/paypage/tovu/init.json";
  api_.content(url.c_str(), Outcome::OnContent, &gbk, 0);
  api_.content_utf8(url.c_str(), Outcome::OnContent, &utf8, 0);
  ASSERT_TRUE(gbk.Wait());
  ASSERT_TRUE(utf8.Wait());
  // The UTF-8 handler gets the text's bytes unchanged. The GBK handler gets the converted bytes,
  // and the UTF-8 ones must be absent from it.
  EXPECT_NE(std::string::npos, utf8.body.find("PDF工具"));
  EXPECT_NE(std::string::npos, gbk.body.find(tovu::Utf16ToGbk(u"PDF工具")));
  EXPECT_EQ(std::string::npos, gbk.body.find("PDF工具"));
  EXPECT_EQ(1, gbk.Calls());
  EXPECT_EQ(1, utf8.Calls());
}

// Each case runs through both GET entry points. The body is preset to "unset", so an empty body
// proves the handler itself wrote it.
TEST_F(NetslingTest, FailuresCallTheHandlerOnceWithAnEmptyBody) {
  struct Case {
    const char* name;
    std::string url;
    std::string overrides;
    int timeout_ms;
  };
  const std::string document = service().https() + "/paypage/tovu/init.json";
  const std::string local = tovu::testing::MakeScratchDir("local") + "/secret.txt";
  ASSERT_TRUE(tovu::testing::WriteFile(local, "local file"));
  const Case cases[] = {
      {"refused connection", "http://127.0.0.1:" + std::to_string(tovu::testing::UnusedLoopbackPort()) + "/x", "{}", 0},
      // The service holds the document longer than allowed.
      {"time-out", document, R"({"init":{"delay_ms":3000}})", 500},
      {"unknown host", "https://no-such-host.invalid/x", "{}", 0},
      // The error page (here the whole document) is not content.
      {"HTTP error status", document, R"({"init":{"status":404}})", 0},
      {"server error status", document, R"({"init":{"status":500}})", 0},
      {"local file address", "file://" + local, "{}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tovu::testing::WriteFile(service().overrides_file(), c.overrides);
    // 0 restores the 30000 ms default. The time-out case sets 500 ms against a 3000 ms delay from
    // the service.
    api_.set_timeout(c.timeout_ms);
    for (auto request : {api_.content, api_.content_utf8}) {
      Outcome& outcome = NewOutcome();
      outcome.body = "unset";
      request(c.url.c_str(), Outcome::OnContent, &outcome, 0);
      ASSERT_TRUE(outcome.Wait());
      EXPECT_EQ("", outcome.body);
      EXPECT_EQ(1, outcome.Calls());
    }
  }
}

TEST_F(NetslingTest, UntrustedCertificateIsRefused) {
  // The copy in the build folder has no deploy.ini naming the test CA.
  Api plain = Load(NETSLING_PATH);
  // Loading from a different path gives a separate copy with its own pool. Its settings beside the
  // build-folder file name no test CA, so the peer cannot be verified and the body comes back
  // empty.
  plain.init();
  Outcome& outcome = NewOutcome();
  outcome.body = "unset";
  plain.content_utf8((service().https() + "/paypage/tovu/init.json").c_str(), Outcome::OnContent, &outcome, 0);
  ASSERT_TRUE(outcome.Wait());
  EXPECT_EQ("", outcome.body);
}

}  // namespace

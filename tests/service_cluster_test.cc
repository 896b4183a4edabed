// The documented several-instance setup (service/deploy/cluster.sh): two
// services on one PostgreSQL database behind HAProxy. An instance killed
// under load loses no event it answered 200, and the other keeps answering.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "common/text.h"
#include "tests/support/hermetic.h"
#include "tests/support/postgres_server.h"
#include "tests/support/unprivileged.h"

namespace {

using tovu::testing::ReadFile;

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string Get(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok ? body : std::string();
}

// POSTs one signed statistics event; the HTTP status, 0 without an answer.
long PostEvent(CURL* curl, const std::string& base, const std::string& mac) {
  const std::string time = "1700000000";
  const std::string body = R"({"mac":")" + mac + R"(","actype":"cluster"})";
  const std::string form = "data=" + tovu::FormEncode(body) + "&sign=" +
                           tovu::Md5Hex(mac + time + "St4tsSaltTovu2026") + "&time=" + time;
  const std::string url = base + "/api/count/push";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

class ServiceClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As root PostgreSQL runs as an unprivileged user, who must reach the folder.
    folder_ = tovu::testing::MakeUnprivilegedFolder("cluster") + "/cluster";
    const std::string command = "bash " TOVU_CLUSTER_SCRIPT " start '" + folder_ +
                                "' --service " TOVU_SERVICE_BIN " --packages " TOVU_PACKAGES
                                " --no-sync > '" + folder_ + ".out' 2>&1";
    started_ = std::system(command.c_str()) == 0;
    ASSERT_TRUE(started_) << ReadFile(folder_ + ".out");
    for (const std::string& line : tovu::testing::SplitLines(ReadFile(folder_ + "/cluster.env"))) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  void TearDown() override {
    if (!folder_.empty())
      std::system(("bash " TOVU_CLUSTER_SCRIPT " stop '" + folder_ + "' > /dev/null 2>&1").c_str());
  }

  std::string folder_;
  bool started_ = false;
  std::map<std::string, std::string> env_;
};

TEST_F(ServiceClusterTest, AKilledInstanceLosesNoEventItAnsweredAndTheOtherTakesOver) {
  const std::string lb = env_["LB_URL"];
  ASSERT_FALSE(lb.empty());
  std::mutex mu;
  std::set<std::string> answered_ok;
  int refused = 0;
  std::atomic<int> after_kill_ok{0};
  std::atomic<bool> killed{false}, stop{false};
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      CURL* curl = curl_easy_init();
      while (!stop) {
        const std::string mac = "cluster-" + std::to_string(next++);
        const bool ok = PostEvent(curl, lb, mac) == 200;
        std::lock_guard<std::mutex> lock(mu);
        if (ok) answered_ok.insert(mac);
        else ++refused;
        if (ok && killed) ++after_kill_ok;
      }
      curl_easy_cleanup(curl);
    });
  auto ok_count = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return answered_ok.size();
  };
  EXPECT_TRUE(tovu::testing::WaitFor([&] { return ok_count() > 200; }));
  ASSERT_EQ(0, std::system(("bash " TOVU_CLUSTER_SCRIPT " kill '" + folder_ + "' 1").c_str()));
  killed = true;
  EXPECT_TRUE(tovu::testing::WaitFor([&] { return after_kill_ok > 200; }))
      << "the remaining instance answers through the balancer";
  stop = true;
  for (auto& t : clients) t.join();

  const std::vector<std::string> stored =
      tovu::testing::PostgresQuery(env_["DATABASE_URL"], "SELECT mac FROM events WHERE actype = 'cluster'");
  const std::set<std::string> stored_set(stored.begin(), stored.end());
  size_t missing = 0;
  for (const std::string& mac : answered_ok) missing += stored_set.count(mac) == 0;
  EXPECT_EQ(0u, missing) << "of " << answered_ok.size() << " events answered 200";
  RecordProperty("answered_ok", static_cast<int>(answered_ok.size()));
  RecordProperty("errors_seen", refused);
}

#ifdef TOVU_INSTALL_DRIVER
// The hub's installer (the benchmark's driver runs it as the hub does:
// download service, digest check, unpacking, install record) fetches the
// document through the balancer, loses the instance that answered it, and
// still installs the package from the other one.
TEST_F(ServiceClusterTest, APackageInstallsWithAnInstanceKilledBetweenDocumentAndDownload) {
  const std::string lb = env_["LB_URL"];
  ASSERT_FALSE(lb.empty());
  Json::Value doc;
  ASSERT_TRUE(Json::Reader().parse(Get(lb + "/paypage/tovu/init.json"), doc));
  std::string url, digest;
  for (const Json::Value& m : doc["mod_info"])
    if (m["id"] == "pdf_tools") {
      url = m["dl_url"].asString();
      digest = m["sha256"].asString();
    }
  ASSERT_EQ(lb + "/packages/pdf_tools.zip", url) << "addresses name the balancer";
  ASSERT_EQ(64u, digest.size());
  ASSERT_EQ(0, std::system(("bash " TOVU_CLUSTER_SCRIPT " kill '" + folder_ + "' 1").c_str()));

  const std::string install = tovu::testing::MakeScratchDir("cluster_install");
  const std::string command = std::string(TOVU_INSTALL_DRIVER) + " '" + install + "' '" + url + "' '' " +
                              digest + " > '" + install + ".log' 2>&1";
  EXPECT_EQ(0, std::system(command.c_str())) << ReadFile(install + ".log");
  EXPECT_FALSE(ReadFile(install + "/pdf_tools/Paginex.exe").empty()) << ReadFile(install + ".log");
}
#endif

}  // namespace

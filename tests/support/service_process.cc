#include "tests/support/service_process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <sqlite3.h>

#include "common/crypto.h"
#include "platform/process.h"
#include "tests/support/hermetic.h"
#include "tests/support/postgres_server.h"

namespace tovu::testing {

struct ServiceProcess::Running {
  platform::Process process;
};

ServiceProcess::ServiceProcess() = default;
ServiceProcess::~ServiceProcess() { Stop(); }

std::string ServiceProcess::PackagesDir() { return TOVU_PACKAGES; }
std::string ServiceProcess::StandInPackagesDir() { return TOVU_STAND_IN_PACKAGES; }

bool ServiceProcess::Start(const std::string& folder, std::string* error,
                           const std::string& deploy_ini) {
  namespace fs = std::filesystem;
  const std::string certs = certs_folder_.empty() ? folder + "/certs" : certs_folder_;
  ca_file_ = certs + "/ca.pem";
  overrides_ = folder + "/overrides.json";
  data_ = folder + "/data";
  database_ = data_ + "/service.db";
  on_postgres_ = TestsUsePostgres();
  if (!shared_database_.empty()) {
    database_ = shared_database_;
  } else if (on_postgres_) {
    // A database of its own, so services of one program share nothing.
    static int started = 0;
    const PostgresServer* server = TestPostgres(error);
    const std::string name = "service_" + std::to_string(++started);
    if (!server || !server->CreateDatabase(name, error)) return false;
    database_ = server->Url(name);
  }
  WriteFile(overrides_, initial_overrides_);
  if (!fs::exists(ca_file_) &&
      std::system(("bash " TOVU_CERT_SCRIPT " '" + certs + "'").c_str()) != 0) {
    *error = "certificate script failed";
    return false;
  }
  const std::string ready = folder + "/ready";
  fs::remove(ready);
  std::vector<std::string> args = {
      "--data", folder + "/data", "--packages",
      packages_dir_.empty() ? std::string(TOVU_PACKAGES) : packages_dir_,
      "--port", "0", "--https-port", "0", "--cert", certs + "/server.pem",
      "--key", certs + "/server.key", "--overrides", overrides_, "--ready-file", ready};
  if (on_postgres_ || !shared_database_.empty()) args.insert(args.end(), {"--database", database_});
  if (!deploy_ini.empty()) args.insert(args.end(), {"--deploy", deploy_ini});
  else if (development_) args.push_back("--dev");
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  std::optional<platform::Process> started =
      platform::StartProgram(TOVU_SERVICE_BIN, platform::JoinCommandLine(args), {}, error);
  if (!started) return false;
  running_ = std::make_unique<Running>(Running{std::move(*started)});
  const bool ready_seen = WaitFor(
      [&] { return fs::exists(ready) || running_->process.Wait(0).has_value(); }, 10000);
  if (!ready_seen || !fs::exists(ready)) {
    *error = "service ended or stayed silent at start";
    Stop();
    return false;
  }
  // The file may be seen before both lines are in it.
  std::string ports;
  std::smatch m;
  WaitFor([&] {
    ports = ReadFile(ready);
    return std::regex_search(ports, m, std::regex("http=(\\d+)\nhttps=(\\d+)"));
  }, 10000);
  if (!std::regex_search(ports, m, std::regex("http=(\\d+)\nhttps=(\\d+)"))) {
    *error = "service did not report its ports: " + ports;
    Stop();
    return false;
  }
  http_ = "http://127.0.0.1:" + m[1].str();
  https_ = "https://127.0.0.1:" + m[2].str();
  return true;
}

std::string ServiceProcess::admin_password() const {
  std::smatch m;
  const std::string text = ReadFile(data_ + "/service.ini");
  return std::regex_search(text, m, std::regex("\npassword=([^\r\n]+)")) ? m[1].str() : "";
}

std::string ServiceProcess::admin_authorization() const {
  return "Authorization: Basic " + Base64Encode("admin:" + admin_password());
}

void ServiceProcess::Stop() {
  if (!running_) return;
  running_->process.Kill();
  running_->process.Wait(-1);
  running_.reset();
}

std::vector<std::string> ServiceProcess::Query(const std::string& sql) const {
  if (on_postgres_) return PostgresQuery(database_, sql);
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      rows.push_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

int ServiceProcess::TicketCount() const {
  const std::vector<std::string> count = Query("SELECT count(*) FROM tickets");
  return count.empty() ? 0 : std::atoi(count[0].c_str());
}

ServiceProcess::Ticket ServiceProcess::NewestTicket() const {
  // Newest by insertion: SQLite's rowid, the seq column on PostgreSQL.
  const std::string order = on_postgres_ ? "seq" : "rowid";
  // Tickets are hex digits: the first '|' ends one.
  const std::vector<std::string> row = Query("SELECT ticket || '|' || mn FROM tickets ORDER BY created DESC, " +
                                             order + " DESC LIMIT 1");
  if (row.empty()) return {};
  const size_t bar = row[0].find('|');
  return {row[0].substr(0, bar), row[0].substr(bar + 1)};
}

long ServiceProcess::ConfirmSignIn(const std::string& ticket) const {
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  const std::string url = http_ + "/oauth/confirm/" + ticket;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t count, void*) { return size * count; });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

}  // namespace tovu::testing

// tovu-service: the suite's web service for development, demos and tests.
//
//   tovu-service --data <folder> [--packages <folder>] [--port 8080]
//                [--https-port 8443 --cert <pem> --key <pem>] [--bind 127.0.0.1]
//                [--deploy <deploy.ini>] [--overrides <json>] [--public-base <url>]
//                [--package-base <url>]
//                [--ready-file <path>] [--log <file>] [--login-timeout <seconds>]
//                [--max-body <bytes>] [--max-pictures <n>] [--max-picture <bytes>]
//                [--max-connections <n>] [--read-timeout <seconds>]
//                [--header-timeout <seconds>] [--max-per-address <n>]
//                [--max-clients <n>] [--dev]
//                [--database sqlite:<file> | postgresql://…] [--database-connections <n>]
//                [--event-queue <n>] [--event-batch <n>] [--event-flush-ms <n>]
//                [--event-quiet-ms <n>]
//
// The database is <data>/service.db (SQLite) unless --database names
// another file or a PostgreSQL server; several instances may share one
// PostgreSQL database, each keeping nothing between requests itself.
// Statistics events are written in batches (event_queue.h).
//
// The keys come from --deploy; without it, or with a key missing, of the
// wrong length or equal to the built-in development key, the service refuses
// to start unless --dev says it is a development service. The data folder
// is the user's alone (0700, files 0600); /admin takes HTTP basic
// authentication with the password of <data>/service.ini (made at first
// start).
//
// A port of 0 picks a free one; --ready-file receives "http=<port>" and
// "https=<port>" lines once the service listens. Started by the desktop's
// service manager with listening sockets (LISTEN_FDS: HTTP, then HTTPS),
// it serves on those instead of --port and --https-port. The request log goes to
// standard output unless --log names a file (appended).
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/deploy_settings.h"
#include "service/guarded_server.h"
#include "service/private_data.h"
#include "service/request_log.h"
#include "service/routes.h"

namespace {

struct Flags {
  std::string data, packages, bind = "127.0.0.1", cert, key, deploy, overrides, public_base, package_base,
      ready_file, log, database;
  int port = 8080;
  int https_port = -1;  // -1: no HTTPS
  tovu::service::ServiceLimits limits;
  size_t max_body = 16u << 20;
  size_t max_connections = 128;
  int read_timeout = 5;
  int header_timeout = 3;
  size_t max_per_address = 64;
  size_t max_clients = 256;
  bool dev = false;  // the built-in keys are accepted
  size_t database_connections = 16;
  tovu::service::EventQueueOptions events;
};

// A positive number or false.
bool ParseCount(const std::string& text, size_t* out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end || v == 0 || text[0] == '-') return false;
  *out = static_cast<size_t>(v);
  return true;
}

bool Parse(int argc, char** argv, Flags* f, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = "missing value for " + a;
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--dev") { f->dev = true; }
    else if (a == "--data") { if (!value(&f->data)) return false; }
    else if (a == "--packages") { if (!value(&f->packages)) return false; }
    else if (a == "--bind") { if (!value(&f->bind)) return false; }
    else if (a == "--cert") { if (!value(&f->cert)) return false; }
    else if (a == "--key") { if (!value(&f->key)) return false; }
    else if (a == "--deploy") { if (!value(&f->deploy)) return false; }
    else if (a == "--overrides") { if (!value(&f->overrides)) return false; }
    else if (a == "--public-base") { if (!value(&f->public_base)) return false; }
    else if (a == "--package-base") {
      if (!value(&f->package_base)) return false;
      while (!f->package_base.empty() && f->package_base.back() == '/') f->package_base.pop_back();
    }
    else if (a == "--ready-file") { if (!value(&f->ready_file)) return false; }
    else if (a == "--log") { if (!value(&f->log)) return false; }
    else if (a == "--database") { if (!value(&f->database)) return false; }
    else if (a == "--login-timeout" || a == "--max-body" || a == "--max-pictures" ||
             a == "--max-picture" || a == "--max-connections" || a == "--read-timeout" ||
             a == "--header-timeout" || a == "--max-per-address" || a == "--max-clients" ||
             a == "--database-connections" || a == "--event-queue" || a == "--event-batch" ||
             a == "--event-flush-ms" || a == "--event-quiet-ms") {
      size_t n = 0;
      if (!value(&v) || !ParseCount(v, &n)) {
        *error = a + " needs a positive number";
        return false;
      }
      if (a == "--login-timeout") f->limits.login_timeout_seconds = static_cast<int>(n);
      else if (a == "--max-body") f->max_body = n;
      else if (a == "--max-pictures") f->limits.max_pictures = n;
      else if (a == "--max-picture") f->limits.max_picture_bytes = n;
      else if (a == "--max-connections") f->max_connections = n;
      else if (a == "--header-timeout") f->header_timeout = static_cast<int>(n);
      else if (a == "--max-per-address") f->max_per_address = n;
      else if (a == "--max-clients") f->max_clients = n;
      else if (a == "--database-connections") f->database_connections = n;
      else if (a == "--event-queue") f->events.capacity = n;
      else if (a == "--event-batch") f->events.batch = n;
      else if (a == "--event-flush-ms") f->events.flush_ms = static_cast<int>(n);
      else if (a == "--event-quiet-ms") f->events.quiet_ms = static_cast<int>(n);
      else f->read_timeout = static_cast<int>(n);
    }
    else if (a == "--port") { if (!value(&v)) return false; f->port = std::atoi(v.c_str()); }
    else if (a == "--https-port") { if (!value(&v)) return false; f->https_port = std::atoi(v.c_str()); }
    else {
      *error = "unknown argument " + a;
      return false;
    }
  }
  if (f->data.empty()) {
    *error = "--data <folder> is required";
    return false;
  }
  if (f->https_port >= 0 && (f->cert.empty() || f->key.empty())) {
    *error = "--https-port needs --cert and --key";
    return false;
  }
  return true;
}

std::mutex g_log_mutex;
FILE* g_log = stdout;

// Tickets and tokens never reach the log, and no logged value can forge a
// line (see request_log.h).
void LogRequest(const char* scheme, const httplib::Request& req, const httplib::Response& res) {
  std::string line = std::string(scheme) + " " + tovu::service::EscapeForLog(req.method) + " " +
                     tovu::service::LoggedPath(req.path) + " " + std::to_string(res.status) +
                     " " + std::to_string(res.body.size()) + "\n";
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::fputs(line.c_str(), g_log);
  std::fflush(g_log);
}

// Bounds what one client can hold: body size, time to send a request's
// head and each part of its body, connections (see guarded_server.h).
tovu::service::GuardLimits Limits(const Flags& flags) {
  tovu::service::GuardLimits limits;
  limits.header_deadline_ms = flags.header_timeout * 1000;
  limits.idle_ms = 2000;
  limits.max_per_address = flags.max_per_address;
  limits.max_clients = std::max(flags.max_clients, flags.max_per_address);
  limits.max_workers = flags.max_connections;
  return limits;
}

void ApplyLimits(httplib::Server& server, const Flags& flags) {
  const size_t max_body = flags.max_body;
  server.set_payload_max_length(max_body);
  // A client that announces an oversized body is refused before sending it.
  server.set_expect_100_continue_handler([max_body](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value<uint64_t>("Content-Length") <= max_body) return 100;
    res.status = 413;
    return 413;
  });
  server.set_read_timeout(flags.read_timeout, 0);
  server.set_write_timeout(flags.read_timeout * 2, 0);
  server.set_keep_alive_max_count(100);
  // Handlers never show what went wrong inside: the text could reveal paths
  // or data.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("internal error\n", "text/plain");
  });
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  std::string error;
  if (!Parse(argc, argv, &flags, &error)) {
    std::fprintf(stderr, "tovu-service: %s\n", error.c_str());
    return 2;
  }
  // The keys are the deployment's: the same file the suite's programs read.
  std::string deploy_folder =
      flags.deploy.empty() ? std::string() : std::filesystem::path(flags.deploy).parent_path().string();
  std::vector<std::string> key_problems;
  tovu::DeploySettings settings = tovu::LoadDeploySettings(deploy_folder, &key_problems);
  if (flags.deploy.empty()) key_problems.push_back("no --deploy");
  if (settings.login_page_key == tovu::kDefaultLoginPageKey ||
      settings.stats_salt == tovu::kDefaultStatsSalt)
    key_problems.push_back("the built-in development keys");
  if (!key_problems.empty() && !flags.dev) {
    // Anyone can read the built-in keys: with them a sign-in result or a
    // usage event could be forged.
    std::fprintf(stderr, "tovu-service: refusing to start with the built-in keys (%s); give "
                 "--deploy <deploy.ini> with the deployment's keys, or --dev for a "
                 "development service\n", key_problems.front().c_str());
    return 2;
  }

  // Tokens, client passwords and feedback live here: no other user may read them.
  if (!tovu::service::PrepareDataFolder(flags.data, &error)) {
    std::fprintf(stderr, "tovu-service: %s\n", error.c_str());
    return 1;
  }
  if (!flags.log.empty()) {
    g_log = std::fopen(flags.log.c_str(), "a");
    if (!g_log || !tovu::service::MakeOwnerOnly(flags.log, &error)) {
      std::fprintf(stderr, "tovu-service: cannot open log %s\n", flags.log.c_str());
      return 1;
    }
  }
  const std::string admin_password = tovu::service::LoadOrCreateAdminPassword(flags.data, &error);
  if (admin_password.empty()) {
    std::fprintf(stderr, "tovu-service: %s\n", error.c_str());
    return 1;
  }

  const std::string database = flags.database.empty()
                                   ? (std::filesystem::path(flags.data) / "service.db").string()
                                   : flags.database;
  if (!tovu::service::IsPostgresDatabase(database)) {
    const std::string file = database.rfind("sqlite:", 0) == 0 ? database.substr(7) : database;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      if (!tovu::service::MakeOwnerOnly(file + suffix, &error)) {
        std::fprintf(stderr, "tovu-service: %s\n", error.c_str());
        return 1;
      }
    }
  }
  std::unique_ptr<tovu::service::Store> store =
      tovu::service::OpenStore(database, flags.database_connections, &error);
  if (!store) {
    std::fprintf(stderr, "tovu-service: database: %s\n", error.c_str());
    return 1;
  }
  tovu::service::EventQueue events(store.get(), flags.events);

  tovu::service::ServiceContext context;
  context.store = store.get();
  context.events = &events;
  context.data_dir = flags.data;
  context.packages_dir = flags.packages.empty() ? flags.data + "/packages" : flags.packages;
  context.overrides_path = flags.overrides;
  context.public_base = flags.public_base;
  context.package_base = flags.package_base;
  context.keys.login_page = settings.login_page_key;
  context.keys.stats_salt = settings.stats_salt;
  context.limits = flags.limits;
  context.admin_password = admin_password;

  tovu::service::GuardedServer http(Limits(flags), nullptr);
  ApplyLimits(http, flags);
  tovu::service::RegisterRoutes(http, context, false);
  http.set_logger([](const auto& req, const auto& res) { LogRequest("http", req, res); });
  // Started by the desktop's service manager: its sockets (HTTP first, then
  // HTTPS) replace the ports of the command line.
  const std::vector<int> inherited = tovu::service::InheritedSockets();
  int http_port = inherited.empty() ? http.Bind(flags.bind, flags.port) : http.Adopt(inherited[0]);
  if (http_port < 0) {
    std::fprintf(stderr, "tovu-service: cannot listen on %s:%d\n", flags.bind.c_str(), flags.port);
    return 1;
  }

  std::unique_ptr<tovu::service::GuardedServer> https;
  SSL_CTX* tls = nullptr;
  int https_port = -1;
  if (flags.https_port >= 0) {
    tls = tovu::service::LoadTlsContext(flags.cert, flags.key);
    if (!tls) {
      std::fprintf(stderr, "tovu-service: cannot load certificate %s / key %s\n", flags.cert.c_str(),
                   flags.key.c_str());
      return 1;
    }
    https = std::make_unique<tovu::service::GuardedServer>(Limits(flags), tls);
    ApplyLimits(*https, flags);
    tovu::service::RegisterRoutes(*https, context, true);
    https->set_logger([](const auto& req, const auto& res) { LogRequest("https", req, res); });
    https_port = inherited.size() < 2 ? https->Bind(flags.bind, flags.https_port)
                                      : https->Adopt(inherited[1]);
    if (https_port < 0) {
      std::fprintf(stderr, "tovu-service: cannot listen on %s:%d\n", flags.bind.c_str(),
                   flags.https_port);
      return 1;
    }
  }

  std::printf("tovu-service: http://%s:%d/", flags.bind.c_str(), http_port);
  if (https) std::printf(" https://%s:%d/", flags.bind.c_str(), https_port);
  std::printf(" data %s (admin password in %s)\n", flags.data.c_str(),
              tovu::service::ServiceSettingsPath(flags.data).c_str());
  std::fflush(stdout);
  if (!flags.ready_file.empty()) {
    std::string tmp = flags.ready_file + ".tmp";
    std::ofstream(tmp) << "http=" << http_port << "\nhttps=" << https_port << "\n";
    std::filesystem::rename(tmp, flags.ready_file);
  }

  std::thread tls_thread;
  if (https) tls_thread = std::thread([&] { https->Serve(); });
  const bool served = http.Serve();
  if (https) {
    https->Shutdown();
    tls_thread.join();
  }
  return served ? 0 : 1;
}

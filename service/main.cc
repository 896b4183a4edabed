// tovu-service: the suite's web service for development, demos and tests.
//
//   tovu-service --data <folder> [--packages <folder>] [--port 8080]
//                [--https-port 8443 --cert <pem> --key <pem>] [--bind 127.0.0.1]
//                [--deploy <deploy.ini>] [--overrides <json>] [--public-base <url>]
//                [--ready-file <path>]
//
// A port of 0 picks a free one; --ready-file receives "http=<port>" and
// "https=<port>" lines once the service listens.
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/deploy_settings.h"
#include "service/routes.h"

namespace {

struct Flags {
  std::string data, packages, bind = "127.0.0.1", cert, key, deploy, overrides, public_base,
      ready_file;
  int port = 8080;
  int https_port = -1;  // -1: no HTTPS
};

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
    if (a == "--data") { if (!value(&f->data)) return false; }
    else if (a == "--packages") { if (!value(&f->packages)) return false; }
    else if (a == "--bind") { if (!value(&f->bind)) return false; }
    else if (a == "--cert") { if (!value(&f->cert)) return false; }
    else if (a == "--key") { if (!value(&f->key)) return false; }
    else if (a == "--deploy") { if (!value(&f->deploy)) return false; }
    else if (a == "--overrides") { if (!value(&f->overrides)) return false; }
    else if (a == "--public-base") { if (!value(&f->public_base)) return false; }
    else if (a == "--ready-file") { if (!value(&f->ready_file)) return false; }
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

void LogRequest(const char* scheme, const httplib::Request& req, const httplib::Response& res) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::printf("%s %s %s %d %zu\n", scheme, req.method.c_str(), req.path.c_str(), res.status,
              res.body.size());
  std::fflush(stdout);
}

int Bind(httplib::Server& server, const std::string& host, int port) {
  // Headers and body go out as separate writes: without this each reply on
  // a kept-alive connection waits for the client's delayed ACK.
  server.set_tcp_nodelay(true);
  if (port == 0) return server.bind_to_any_port(host);
  return server.bind_to_port(host, port) ? port : -1;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  std::string error;
  if (!Parse(argc, argv, &flags, &error)) {
    std::fprintf(stderr, "tovu-service: %s\n", error.c_str());
    return 2;
  }
  std::filesystem::create_directories(flags.data);

  tovu::service::Store store;
  if (!store.Open((std::filesystem::path(flags.data) / "service.db").string())) {
    std::fprintf(stderr, "tovu-service: database: %s\n", store.last_error().c_str());
    return 1;
  }

  // The keys are the deployment's: the same file the suite's programs read.
  std::string deploy_folder =
      flags.deploy.empty() ? std::string() : std::filesystem::path(flags.deploy).parent_path().string();
  tovu::DeploySettings settings = tovu::LoadDeploySettings(deploy_folder, nullptr);

  tovu::service::ServiceContext context;
  context.store = &store;
  context.data_dir = flags.data;
  context.packages_dir = flags.packages.empty() ? flags.data + "/packages" : flags.packages;
  context.overrides_path = flags.overrides;
  context.public_base = flags.public_base;
  context.keys.login_page = settings.login_page_key;
  context.keys.stats_salt = settings.stats_salt;

  httplib::Server http;
  tovu::service::RegisterRoutes(http, context, false);
  http.set_logger([](const auto& req, const auto& res) { LogRequest("http", req, res); });
  int http_port = Bind(http, flags.bind, flags.port);
  if (http_port < 0) {
    std::fprintf(stderr, "tovu-service: cannot listen on %s:%d\n", flags.bind.c_str(), flags.port);
    return 1;
  }

  std::unique_ptr<httplib::SSLServer> https;
  int https_port = -1;
  if (flags.https_port >= 0) {
    https = std::make_unique<httplib::SSLServer>(flags.cert.c_str(), flags.key.c_str());
    if (!https->is_valid()) {
      std::fprintf(stderr, "tovu-service: cannot load certificate %s / key %s\n", flags.cert.c_str(),
                   flags.key.c_str());
      return 1;
    }
    tovu::service::RegisterRoutes(*https, context, true);
    https->set_logger([](const auto& req, const auto& res) { LogRequest("https", req, res); });
    https_port = Bind(*https, flags.bind, flags.https_port);
    if (https_port < 0) {
      std::fprintf(stderr, "tovu-service: cannot listen on %s:%d\n", flags.bind.c_str(),
                   flags.https_port);
      return 1;
    }
  }

  std::printf("tovu-service: http://%s:%d/", flags.bind.c_str(), http_port);
  if (https) std::printf(" https://%s:%d/", flags.bind.c_str(), https_port);
  std::printf(" data %s\n", flags.data.c_str());
  std::fflush(stdout);
  if (!flags.ready_file.empty()) {
    std::string tmp = flags.ready_file + ".tmp";
    std::ofstream(tmp) << "http=" << http_port << "\nhttps=" << https_port << "\n";
    std::filesystem::rename(tmp, flags.ready_file);
  }

  std::thread tls_thread;
  if (https) tls_thread = std::thread([&] { https->listen_after_bind(); });
  http.listen_after_bind();
  if (https) {
    https->stop();
    tls_thread.join();
  }
  return 0;
}

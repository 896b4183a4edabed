#include "tests/support/service_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "tests/support/hermetic.h"

namespace tovu::testing {

std::string ServiceProcess::PackagesDir() { return TOVU_PACKAGES; }

bool ServiceProcess::Start(const std::string& folder, std::string* error,
                           const std::string& deploy_ini) {
  namespace fs = std::filesystem;
  std::string certs = folder + "/certs";
  ca_file_ = certs + "/ca.pem";
  overrides_ = folder + "/overrides.json";
  database_ = folder + "/data/service.db";
  WriteFile(overrides_, "{}");
  if (std::system(("bash " TOVU_CERT_SCRIPT " '" + certs + "'").c_str()) != 0) {
    *error = "certificate script failed";
    return false;
  }
  std::string ready = folder + "/ready";
  fs::remove(ready);
  pid_ = fork();
  if (pid_ == 0) {
    std::string data = folder + "/data", cert = certs + "/server.pem", key = certs + "/server.key";
    std::vector<std::string> args = {TOVU_SERVICE_BIN, "--data", data, "--packages", TOVU_PACKAGES,
                                      "--port", "0", "--https-port", "0", "--cert", cert,
                                      "--key", key, "--overrides", overrides_, "--ready-file", ready};
    if (!deploy_ini.empty()) args.insert(args.end(), {"--deploy", deploy_ini});
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(TOVU_SERVICE_BIN, argv.data());
    _exit(127);
  }
  for (int i = 0; i < 400 && !fs::exists(ready); ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "service ended at start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::string ports = ReadFile(ready);
  std::smatch m;
  if (!std::regex_search(ports, m, std::regex("http=(\\d+)\nhttps=(\\d+)"))) {
    *error = "service did not report its ports: " + ports;
    Stop();
    return false;
  }
  http_ = "http://127.0.0.1:" + m[1].str();
  https_ = "https://127.0.0.1:" + m[2].str();
  return true;
}

void ServiceProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tovu::testing

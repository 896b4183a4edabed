// A real tovu-service process for tests, on free loopback ports, HTTP and
// HTTPS (test CA made with service/make-test-certs.sh).
//
// Link tovu_test_service and call tovu_use_service(<test target>) in CMake:
// it supplies the service binary, the demo packages and the certificate
// script. Thread: use from the test's main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tovu::testing {

class ServiceProcess {
 public:
  ServiceProcess();
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Arguments appended to the service's command line at the next Start
  // (e.g. {"--log", file}).
  void set_extra_args(std::vector<std::string> args) { extra_args_ = std::move(args); }
  // The packages to serve (default: the demo packages of the build).
  void set_packages_dir(std::string dir) { packages_dir_ = std::move(dir); }
  // A certificate folder made earlier (by another service of the test), so
  // that both are trusted through one CA file; default: a new one.
  void set_certs_folder(std::string folder) { certs_folder_ = std::move(folder); }
  // The overrides file's content at start (default "{}").
  void set_overrides(std::string json) { initial_overrides_ = std::move(json); }

  // Shares |other|'s database (started before) instead of a fresh one:
  // several instances of one service.
  void share_database_of(const ServiceProcess& other) { shared_database_ = other.database_; }

  // Without a deploy file the service starts as a development service
  // (--dev: the built-in keys); false here leaves the switch out, so such a
  // start is refused.
  void set_development(bool dev) { development_ = dev; }

  // Starts the service with its data below |folder|; false with a reason.
  // With |deploy_ini| the keys come from that file.
  bool Start(const std::string& folder, std::string* error, const std::string& deploy_ini = {});
  void Stop();

  const std::string& http() const { return http_; }    // "http://127.0.0.1:<port>"
  const std::string& https() const { return https_; }  // "https://127.0.0.1:<port>"
  const std::string& ca_file() const { return ca_file_; }
  const std::string& overrides_file() const { return overrides_; }  // JSON, "{}" at start
  // The SQLite file, or with TOVU_TEST_DATABASE=postgresql the URL of this
  // service's own database on the test program's PostgreSQL server.
  const std::string& database() const { return database_; }
  bool on_postgres() const { return on_postgres_; }
  // One column of the rows |sql| gives on the service's database (values as
  // text); write |sql| so both SQLite and PostgreSQL understand it.
  std::vector<std::string> Query(const std::string& sql) const;
  const std::string& data_folder() const { return data_; }
  // The password of /admin (from the service's service.ini) and the
  // Authorization header that carries it.
  std::string admin_password() const;
  std::string admin_authorization() const;
  static std::string PackagesDir();
  // The same packages with the stand-in tool in every category (it records
  // its starts in demo-tool.log beside itself), for tests that watch what
  // the hub starts.
  static std::string StandInPackagesDir();

  // The sign-in tickets the service handed out, read from its database:
  // how many, and the newest one with the machine number it was asked for
  // (empty texts when there is none).
  struct Ticket {
    std::string ticket;
    std::string machine;
  };
  int TicketCount() const;
  Ticket NewestTicket() const;
  // Plays the phone's part: confirms |ticket| as the scanning user would.
  // The HTTP status, 0 when the service did not answer.
  long ConfirmSignIn(const std::string& ticket) const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
  std::vector<std::string> extra_args_;
  std::string packages_dir_, certs_folder_, initial_overrides_ = "{}";
  bool development_ = true;
  bool on_postgres_ = false;
  std::string shared_database_;
  std::string http_, https_, ca_file_, overrides_, database_, data_;
};

}  // namespace tovu::testing

// A PostgreSQL server for tests, started as a user would start one: its own
// initdb in a scratch folder and postgres on a free loopback port, with its
// unix socket in that folder. PostgreSQL refuses to run as root (CI runs as
// root), so both run as the unprivileged uid of unprivileged.h, which owns
// the folder.
//
// The server ends with the object, or with the test program should that
// die first. Thread: the test's main thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tovu::testing {

class PostgresServer {
 public:
  PostgresServer() = default;
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Makes the cluster and starts the server; false with a reason.
  bool Start(std::string* error);
  void Stop();

  // "postgresql://postgres@127.0.0.1:<port>/<database>"
  std::string Url(const std::string& database) const;
  // A new empty database; false with a reason.
  bool CreateDatabase(const std::string& name, std::string* error) const;

 private:
  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Whether this test program runs against PostgreSQL: TOVU_TEST_DATABASE=postgresql.
bool TestsUsePostgres();

// The test program's one server, started at the first call and stopped when
// the program ends; null with |error| when it cannot start (callers fail,
// never skip).
PostgresServer* TestPostgres(std::string* error);

// One column of the rows |sql| gives on |url|'s database (values as text,
// NULL as ""); empty when the query fails.
std::vector<std::string> PostgresQuery(const std::string& url, const std::string& sql);

}  // namespace tovu::testing

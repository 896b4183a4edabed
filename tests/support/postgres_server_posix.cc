#include "tests/support/postgres_server.h"

#include <grp.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "tests/support/hermetic.h"
#include "tests/support/ports.h"
#include "tests/support/unprivileged.h"

namespace tovu::testing {
namespace {

// Drops to the unprivileged uid (as root) in a forked child.
bool DropPrivileges() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(UnprivilegedUid()) == 0 &&
         setuid(UnprivilegedUid()) == 0;
}

// Runs |argv| as the unprivileged uid, its output to |log|; its exit code
// or -1.
int RunProgram(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!DropPrivileges()) _exit(127);
    if (!freopen(log.c_str(), "a", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Connects(const std::string& url) {
  PGconn* c = PQconnectdb(url.c_str());
  const bool ok = PQstatus(c) == CONNECTION_OK;
  PQfinish(c);
  return ok;
}

}  // namespace

PostgresServer::~PostgresServer() { Stop(); }

bool PostgresServer::Start(std::string* error) {
  folder_ = MakeUnprivilegedFolder("postgres");
  if (folder_.empty()) {
    *error = "cannot make a folder for the unprivileged user";
    return false;
  }
  const std::string bin = TOVU_POSTGRES_BIN;
  const std::string log = folder_ + "/server.log";
  if (RunProgram({bin + "/initdb", "-D", folder_ + "/data", "-U", "postgres", "--auth=trust",
                  "-E", "UTF8", "--locale=C", "--no-sync"},
                 log) != 0) {
    *error = "initdb failed: " + ReadFile(log);
    return false;
  }
  port_ = UnusedLoopbackPort();
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    if (!DropPrivileges()) _exit(127);
    // A test program that dies leaves no server behind (set after the uid
    // change, which clears it).
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    if (getppid() != parent) _exit(0);
    if (!freopen(log.c_str(), "a", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(127);
    const std::string server = bin + "/postgres", port = std::to_string(port_);
    // Durability is not what the tests are about.
    execl(server.c_str(), server.c_str(), "-D", (folder_ + "/data").c_str(), "-p", port.c_str(),
          "-k", folder_.c_str(), "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
          "synchronous_commit=off", "-c", "full_page_writes=off", "-c", "max_connections=200",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const bool up = WaitFor(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        return Connects(Url("postgres"));
      },
      30000);
  if (!up || pid_ < 0) {
    *error = "postgres did not start: " + ReadFile(log);
    Stop();
    return false;
  }
  return true;
}

void PostgresServer::Stop() {
  if (pid_ <= 0) return;
  // Fast shutdown: open sessions are ended.
  kill(pid_, SIGINT);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
  }
  pid_ = -1;
}

std::string PostgresServer::Url(const std::string& database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

bool PostgresServer::CreateDatabase(const std::string& name, std::string* error) const {
  PGconn* c = PQconnectdb(Url("postgres").c_str());
  // The name is the test's own; CREATE DATABASE takes no parameters.
  PGresult* r = PQexec(c, ("CREATE DATABASE \"" + name + "\"").c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) *error = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  return ok;
}

bool TestsUsePostgres() {
  const char* which = std::getenv("TOVU_TEST_DATABASE");
  return which && std::string(which) == "postgresql";
}

PostgresServer* TestPostgres(std::string* error) {
  static std::unique_ptr<PostgresServer> server;
  static std::string start_error;
  if (!server && start_error.empty()) {
    auto started = std::make_unique<PostgresServer>();
    if (started->Start(&start_error)) server = std::move(started);
  }
  if (!server) *error = "PostgreSQL for the tests: " + start_error;
  return server.get();
}

std::vector<std::string> PostgresQuery(const std::string& url, const std::string& sql) {
  std::vector<std::string> rows;
  PGconn* c = PQconnectdb(url.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r); ++i)
      rows.emplace_back(PQgetvalue(r, i, 0), static_cast<size_t>(PQgetlength(r, i, 0)));
  PQclear(r);
  PQfinish(c);
  return rows;
}

}  // namespace tovu::testing

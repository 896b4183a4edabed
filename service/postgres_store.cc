/*
 * PostgreSQL implementation of the Store interface, shared by any number of service instances. A
 * pool of libpq connections, guarded by pool_mu_ and pool_cv_, lends one connection to each call
 * through the Connection wrapper, which borrows when it is built and returns when it goes; Return
 * rolls back any open transaction and discards broken connections. Open applies the schema steps
 * under a session advisory lock and then creates the day partitions, and AddEvents checks the
 * partitions again under day_mu_ before each batch. Queries go through Run with bound text
 * parameters, Result frees each PGresult, and failures store the libpq message for last_error.
 */
#include "service/postgres_store.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "service/codec.h"
#include "service/migrations.h"
#include "service/request_log.h"

namespace tovu::service {
namespace {

// Advisory lock numbers: one for schema steps, one for partition creation,
// taken by whichever instance does it first.
constexpr int64_t kMigrationLock = 0x746f767501;
// The two numbers differ, so migrating and creating partitions never wait on each other; every
// instance must use the same values for the locks to order them across processes.
constexpr int64_t kPartitionLock = 0x746f767502;

// A result, freed when it goes.
class Result {
 public:
  // Takes ownership of r, which may be null; a null result reports not ok and zero rows.
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  // Moving leaves the source null, so only one Result clears the PGresult; this is what lets Run
  // return a Result by value.
  Result(Result&& other) noexcept : r_(other.r_) { other.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  // Both the command and the row-returning statuses count as success; a null result counts as a
  // fatal error.
  bool ok() const {
    const ExecStatusType s = r_ ? PQresultStatus(r_) : PGRES_FATAL_ERROR;
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  // Zero rows on failure, so callers that loop over rows() or test rows() == 1 need no separate
  // ok() check.
  int rows() const { return ok() ? PQntuples(r_) : 0; }
  // Uses the reported length instead of the terminating zero byte; row and col must be in range.
  std::string Text(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), static_cast<size_t>(PQgetlength(r_, row, col)));
  }
  // Text-format results arrive as decimal strings, so "42" gives 42; a NULL column reads as an
  // empty string and gives 0.
  int64_t Int(int row, int col) const { return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10); }
  // The row count from the command tag, for example 1 after an UPDATE that changed one row; 0 for
  // a failed statement, so affected() == 1 checks treat a failure as no match.
  int64_t affected() const { return ok() ? std::strtoll(PQcmdTuples(r_), nullptr, 10) : 0; }

 private:
  PGresult* r_;
};

// Zero-padded year-month-day joined by dashes, the form used both for DATE literals and for
// partition bounds.
std::string DayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day d(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

// system_clock counts UTC, so flooring to days gives the current UTC day and the partitions roll
// over at midnight UTC.
std::chrono::sys_days Today() {
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

// Drops the dashes, so a formatted day becomes events_ followed by eight digits, a plain
// identifier.
std::string PartitionName(const std::string& day) {
  std::string name = "events_";
  for (char c : day)
    if (c != '-') name += c;
  return name;
}

}  // namespace

// One pooled connection for the length of a call. Building it may block until a connection is free
// and may end up holding null when connecting fails, so callers test ok() or rely on Run and Exec
// failing on null.
class PostgresStore::Connection {
 public:
  // store_ is declared before conn_, so it is already set when Borrow runs.
  explicit Connection(PostgresStore* store) : store_(store), conn_(store->Borrow()) {}
  // Return ignores null, so a failed borrow still cleans up.
  ~Connection() { store_->Return(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return conn_ != nullptr; }
  PGconn* get() const { return conn_; }

  // |sql| with $1… bound to |params| (all sent as text).
  Result Run(const std::string& sql, const std::vector<std::string>& params = {}) {
    // Without a connection Run yields a failed Result and leaves error_ alone, so the connect
    // error stays as the last error.
    if (!conn_) return Result(nullptr);
    // values points into the strings of params, which must stay alive until PQexecParams returns.
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const std::string& p : params) {
      values.push_back(p.c_str());
      lengths.push_back(static_cast<int>(p.size()));
    }
    // Null types let the server infer each parameter's type; null formats send and receive every
    // value as text.
    Result r(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                          values.data(), lengths.data(), nullptr, 0));
    // The message is recorded for last_error; the caller sees only the failed Result.
    if (!r.ok()) store_->SetError(PQerrorMessage(conn_));
    return r;
  }
  // Statements without parameters, several at once allowed.
  bool Exec(const std::string& sql, std::string* error = nullptr) {
    if (!conn_) return false;
    // PQexec, unlike PQexecParams, accepts several statements separated by semicolons, which the
    // schema steps and the partition DDL rely on; the status is that of the last statement.
    Result r(PQexec(conn_, sql.c_str()));
    if (r.ok()) return true;
    store_->SetError(PQerrorMessage(conn_));
    // error may be null, as the rollback calls pass none.
    if (error) *error = PQerrorMessage(conn_);
    return false;
  }

 private:
  PostgresStore* store_;
  PGconn* conn_;
};

// A pool size of zero becomes one, so Borrow can ever hand out a connection.
PostgresStore::PostgresStore(size_t connections)
    : max_connections_(connections == 0 ? 1 : connections) {}

// Only idle connections are closed; borrowed ones must have come back before the store goes.
PostgresStore::~PostgresStore() {
  for (PGconn* c : idle_) PQfinish(c);
}

// Waits until an idle connection exists or fewer than max_connections_ are open. An idle one is
// reused; otherwise open_ is raised before unlocking, which reserves a slot so concurrent callers
// never exceed the limit while this one connects.
PGconn* PostgresStore::Borrow() {
  {
    std::unique_lock<std::mutex> lock(pool_mu_);
    pool_cv_.wait(lock, [this] { return !idle_.empty() || open_ < max_connections_; });
    if (!idle_.empty()) {
      PGconn* c = idle_.back();
      idle_.pop_back();
      return c;
    }
    ++open_;
  }
  // Connecting outside pool_mu_ keeps other borrowers and returners from waiting on the network.
  PGconn* c = PQconnectdb(url_.c_str());
  if (PQstatus(c) == CONNECTION_OK) {
    // "relation already exists, skipping" and the like are for people.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
  }
  // On failure the reserved slot is given back and one waiter woken, so it can try to connect
  // itself.
  SetError(c ? PQerrorMessage(c) : "out of memory");
  PQfinish(c);
  std::lock_guard<std::mutex> lock(pool_mu_);
  --open_;
  pool_cv_.notify_one();
  return nullptr;
}

// A call that left between BEGIN and COMMIT, for example after a failed step, leaves its
// transaction open; it is rolled back here so the next borrower never inherits it.
void PostgresStore::Return(PGconn* c) {
  if (!c) return;
  if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) != PQTRANS_IDLE)
    PQclear(PQexec(c, "ROLLBACK"));
  std::lock_guard<std::mutex> lock(pool_mu_);
  // Checked again after the rollback: a connection the rollback could not bring back to idle is
  // closed and its slot freed.
  if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE) {
    idle_.push_back(c);
  } else {
    // The server went away or the connection is stuck: the next caller
    // opens a fresh one.
    PQfinish(c);
    --open_;
  }
  // Wakes one waiter in both cases, since either a connection or a free slot has just become
  // available.
  pool_cv_.notify_one();
}

void PostgresStore::SetError(const std::string& error) {
  std::lock_guard<std::mutex> lock(error_mu_);
  error_ = error;
}

std::string PostgresStore::last_error() const {
  std::lock_guard<std::mutex> lock(error_mu_);
  return error_;
}

// url_ must be set before the first borrow, because Borrow connects with it. The session advisory
// lock makes instances apply schema steps one at a time; a later instance waits and then finds the
// version already raised.
bool PostgresStore::Open(const std::string& url) {
  url_ = url;
  Connection c(this);
  if (!c.ok()) return false;
  if (!c.Run("SELECT pg_advisory_lock($1)", {std::to_string(kMigrationLock)}).ok()) return false;
  MigrationTarget target;
  target.dialect = Dialect::kPostgres;
  // Both lambdas capture c by reference and are called only inside Migrate, while c still exists.
  target.exec = [&c](const std::string& sql, std::string* error) { return c.Exec(sql, error); };
  target.version = [&c] {
    Result r = c.Run("SELECT version FROM schema_version");
    // -1 for an empty or unreadable table tells Migrate to insert the first row.
    return r.rows() == 1 ? static_cast<int>(r.Int(0, 0)) : -1;
  };
  std::string error;
  const bool migrated = Migrate(target, &error);
  // Unlocked whether or not the steps succeeded; a session lock would otherwise stay held by the
  // pooled connection after it is returned.
  c.Run("SELECT pg_advisory_unlock($1)", {std::to_string(kMigrationLock)});
  if (!migrated) {
    SetError(error);
    return false;
  }
  // EnsureDayPartitions reads and writes partitioned_day_, which day_mu_ guards.
  std::lock_guard<std::mutex> lock(day_mu_);
  return EnsureDayPartitions(c, Today());
}

// Called with day_mu_ held. Does nothing when this process already made the partitions for this
// day; otherwise creates those of the day and the next one in one transaction.
bool PostgresStore::EnsureDayPartitions(Connection& c, std::chrono::sys_days day) {
  const std::string today = DayText(day);
  if (partitioned_day_ == today) return true;
  // Names and bounds are dates this process formats, never request values;
  // DDL takes no parameters.
  std::string sql = "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kPartitionLock) + ");";
  // For day D the loop creates partitions [D, D+1) and [D+1, D+2), so events written just after
  // midnight find their partition even before this process notices the new day.
  for (int i = 0; i < 2; ++i) {
    const std::string from = DayText(day + std::chrono::days(i));
    sql += "CREATE TABLE IF NOT EXISTS " + PartitionName(from) + " PARTITION OF events FOR VALUES FROM ('" +
           from + "') TO ('" + DayText(day + std::chrono::days(i + 1)) + "');";
  }
  // COMMIT also releases the transaction-level advisory lock, which orders instances creating the
  // same partitions.
  sql += "COMMIT";
  // On failure partitioned_day_ stays unchanged, so the next call tries again.
  if (!c.Exec(sql)) {
    c.Exec("ROLLBACK");
    // Events of that day still land in the default partition.
    return false;
  }
  partitioned_day_ = today;
  return true;
}

bool PostgresStore::AddEvents(const std::vector<StoredEvent>& events) {
  // An empty batch succeeds without borrowing a connection.
  if (events.empty()) return true;
  Connection c(this);
  if (!c.ok()) return false;
  // The day is read once and used both for the partitions and for each row's day column, so rows
  // and partitions agree even when the batch crosses midnight.
  const std::chrono::sys_days day = Today();
  const std::string today = DayText(day);
  {
    std::lock_guard<std::mutex> lock(day_mu_);
    // The result is ignored: without the day's partition the rows land in the default partition.
    EnsureDayPartitions(c, day);
  }
  // One statement: all rows or none.
  std::string sql = "INSERT INTO events(day, time, mac, actype, body) VALUES ";
  std::vector<std::string> params;
  params.reserve(events.size() * 5);
  // Each event takes five placeholders, $(5i+1) to $(5i+5); two events give
  // ($1::date,$2::bigint,$3,$4,$5),($6::date,$7::bigint,$8,$9,$10).
  for (size_t i = 0; i < events.size(); ++i) {
    const size_t n = i * 5;
    sql += (i ? ",($" : "($") + std::to_string(n + 1) + "::date,$" + std::to_string(n + 2) +
           "::bigint,$" + std::to_string(n + 3) + ",$" + std::to_string(n + 4) + ",$" +
           std::to_string(n + 5) + ")";
    // Values are appended in the same order as their placeholders.
    params.insert(params.end(), {today, std::to_string(events[i].time), events[i].mac,
                                 events[i].actype, events[i].body});
  }
  return c.Run(sql, params).ok();
}

// Newest first by id; limit is sent as a text parameter. A failed query yields an empty list.
std::vector<StoredEvent> PostgresStore::RecentEvents(int limit) {
  Connection c(this);
  std::vector<StoredEvent> out;
  Result r = c.Run("SELECT id, time, mac, actype, body FROM events ORDER BY id DESC LIMIT $1",
                   {std::to_string(limit)});
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.Int(i, 0), r.Int(i, 1), r.Text(i, 2), r.Text(i, 3), r.Text(i, 4)});
  return out;
}

// 0 on failure, which cannot be told apart from an empty table.
int64_t PostgresStore::CountEvents() {
  Connection c(this);
  Result r = c.Run("SELECT COUNT(*) FROM events");
  return r.rows() == 1 ? r.Int(0, 0) : 0;
}

// Returns the new id, or 0 on failure; callers take 0 as failure, and BIGSERIAL ids start at 1.
int64_t PostgresStore::AddFeedback(const std::string& soft, const std::string& content,
                                   const std::string& phone) {
  Connection c(this);
  Result r = c.Run("INSERT INTO feedback(soft, content, phone) VALUES($1,$2,$3) RETURNING id",
                   {soft, content, phone});
  return r.rows() == 1 ? r.Int(0, 0) : 0;
}

bool PostgresStore::AddFeedbackFile(int64_t feedback_id, const std::string& path) {
  Connection c(this);
  return c.Run("INSERT INTO feedback_files(feedback_id, path) VALUES($1,$2)",
               {std::to_string(feedback_id), path})
      .ok();
}

// Both deletes run in one transaction; when a step fails the && chain stops and Return rolls back
// the open transaction.
bool PostgresStore::DeleteFeedback(int64_t feedback_id) {
  Connection c(this);
  const std::string id = std::to_string(feedback_id);
  return c.Exec("BEGIN") && c.Run("DELETE FROM feedback_files WHERE feedback_id = $1", {id}).ok() &&
         c.Run("DELETE FROM feedback WHERE id = $1", {id}).ok() && c.Exec("COMMIT");
}

// One query for the feedback rows, then one query per row for its files, all on the same
// connection.
std::vector<StoredFeedback> PostgresStore::RecentFeedback(int limit) {
  Connection c(this);
  std::vector<StoredFeedback> out;
  Result r = c.Run("SELECT id, soft, content, phone FROM feedback ORDER BY id DESC LIMIT $1",
                   {std::to_string(limit)});
  for (int i = 0; i < r.rows(); ++i) out.push_back({r.Int(i, 0), r.Text(i, 1), r.Text(i, 2), r.Text(i, 3), {}});
  for (auto& f : out) {
    // feedback_files has no id or sequence column, so ctid supplies the order.
    Result files = c.Run("SELECT path FROM feedback_files WHERE feedback_id = $1 ORDER BY ctid",
                         {std::to_string(f.id)});
    for (int i = 0; i < files.rows(); ++i) f.files.push_back(files.Text(i, 0));
  }
  return out;
}

namespace {

// Works on the caller's connection so ConfirmTicket can run it inside its transaction. Inserts
// with a fresh password, keeps the existing row on a duplicate machine number, then reads
// whichever row is there; the new password is dropped when the user already existed.
std::optional<User> FindOrCreateUserOn(PostgresStore::Connection& c, const std::string& mn) {
  // The password comes from random bytes: the machine number is no secret.
  const std::string pw = RandomDigits(8);
  // An empty result means no random source; no user is created without a password.
  if (pw.empty()) return std::nullopt;
  // The name is a fixed prefix followed by at most six UTF-8 characters of the machine number.
  if (!c.Run("INSERT INTO users(mn, name, client_password) VALUES($1,$2,$3) ON CONFLICT (mn) DO NOTHING",
             {mn, "用户" + Utf8Prefix(mn, 6), pw})
           .ok())
    return std::nullopt;
  Result r = c.Run("SELECT id, name, client_password FROM users WHERE mn = $1", {mn});
  if (r.rows() != 1) return std::nullopt;
  return User{r.Int(0, 0), r.Text(0, 1), r.Text(0, 2)};
}

}  // namespace

std::optional<User> PostgresStore::FindOrCreateUser(const std::string& mn) {
  Connection c(this);
  return FindOrCreateUserOn(c, mn);
}

std::optional<User> PostgresStore::UserById(int64_t id) {
  Connection c(this);
  Result r = c.Run("SELECT id, name, client_password FROM users WHERE id = $1", {std::to_string(id)});
  if (r.rows() != 1) return std::nullopt;
  return User{r.Int(0, 0), r.Text(0, 1), r.Text(0, 2)};
}

// True only when exactly one row changed, so an unknown id and a failed statement both give false.
bool PostgresStore::SetClientPassword(int64_t user_id, const std::string& password) {
  Connection c(this);
  return c.Run("UPDATE users SET client_password = $1 WHERE id = $2", {password, std::to_string(user_id)})
             .affected() == 1;
}

// Only id and name are read; the password stays empty in each User.
std::vector<User> PostgresStore::Users(int limit) {
  Connection c(this);
  std::vector<User> out;
  Result r = c.Run("SELECT id, name FROM users ORDER BY id DESC LIMIT $1", {std::to_string(limit)});
  for (int i = 0; i < r.rows(); ++i) out.push_back({r.Int(i, 0), r.Text(i, 1), {}});
  return out;
}

bool PostgresStore::AddSession(const std::string& jwt, int64_t user_id) {
  Connection c(this);
  return c.Run("INSERT INTO sessions(jwt, user_id) VALUES($1,$2)", {jwt, std::to_string(user_id)}).ok();
}

std::optional<int64_t> PostgresStore::SessionUser(const std::string& jwt) {
  Connection c(this);
  // Sessions that were ended (valid 0) are not found.
  Result r = c.Run("SELECT user_id FROM sessions WHERE jwt = $1 AND valid = 1", {jwt});
  if (r.rows() != 1) return std::nullopt;
  return r.Int(0, 0);
}

bool PostgresStore::EndSession(const std::string& jwt) {
  Connection c(this);
  // affected() == 1 makes a second logout with the same token return false.
  return c.Run("UPDATE sessions SET valid = 0 WHERE jwt = $1 AND valid = 1", {jwt}).affected() == 1;
}

// A ticket that already exists breaks the primary key and returns false.
bool PostgresStore::AddTicket(const std::string& ticket, const std::string& mn, int64_t now) {
  Connection c(this);
  return c.Run("INSERT INTO tickets(ticket, mn, created) VALUES($1,$2,$3)",
               {ticket, mn, std::to_string(now)})
      .ok();
}

// One transaction: lock the ticket row, check its state and age, find or create the user, add the
// session and mark the ticket confirmed. Every early exit goes through finish, which rolls back.
ConfirmOutcome PostgresStore::ConfirmTicket(const std::string& ticket, const std::string& jwt,
                                            int64_t now, int64_t max_age) {
  Connection c(this);
  if (!c.Exec("BEGIN")) return ConfirmOutcome::kError;
  auto finish = [&](ConfirmOutcome outcome) {
    c.Exec(outcome == ConfirmOutcome::kConfirmed ? "COMMIT" : "ROLLBACK");
    return outcome;
  };
  // The row lock makes a confirmation on another instance wait for this
  // one and then see the ticket confirmed.
  Result t = c.Run("SELECT mn, created, state FROM tickets WHERE ticket = $1 FOR UPDATE", {ticket});
  if (!t.ok()) return finish(ConfirmOutcome::kError);
  // An unknown ticket reads as expired, so the caller cannot tell a wrong ticket from an old one.
  if (t.rows() != 1) return finish(ConfirmOutcome::kExpired);
  if (t.Int(0, 2) != 0) return finish(ConfirmOutcome::kAlreadyConfirmed);
  // created 100, now 250, max_age 120: 150 > 120, so expired; a ticket exactly max_age old still
  // counts.
  if (now - t.Int(0, 1) > max_age) return finish(ConfirmOutcome::kExpired);
  std::optional<User> user = FindOrCreateUserOn(c, t.Text(0, 0));
  if (!user) return finish(ConfirmOutcome::kError);
  const std::string uid = std::to_string(user->id);
  if (!c.Run("INSERT INTO sessions(jwt, user_id) VALUES($1,$2)", {jwt, uid}).ok() ||
      !c.Run("UPDATE tickets SET state = 1, jwt = $1, user_id = $2 WHERE ticket = $3", {jwt, uid, ticket})
           .ok())
    return finish(ConfirmOutcome::kError);
  // Anything left open after a failed COMMIT is rolled back by Return.
  return c.Exec("COMMIT") ? ConfirmOutcome::kConfirmed : ConfirmOutcome::kError;
}

// Unknown, already handed-out and too old tickets all return poll as it was built.
TicketPoll PostgresStore::PollTicket(const std::string& ticket, int64_t now, int64_t max_age) {
  Connection c(this);
  TicketPoll poll;
  Result t = c.Run("SELECT created, state FROM tickets WHERE ticket = $1", {ticket});
  if (t.rows() != 1 || t.Int(0, 1) == 2 || now - t.Int(0, 0) > max_age) return poll;
  if (t.Int(0, 1) == 0) {
    poll.state = TicketPoll::kWaiting;
    return poll;
  }
  // Handed out once: of polls racing on several instances, the one whose
  // update finds the ticket still confirmed takes the session token.
  Result take = c.Run(
      "WITH taken AS (SELECT jwt, user_id FROM tickets WHERE ticket = $1 AND state = 1 FOR UPDATE)"
      " UPDATE tickets SET state = 2, jwt = '' FROM taken WHERE tickets.ticket = $1"
      " AND tickets.state = 1 RETURNING taken.jwt, taken.user_id",
      {ticket});
  // Zero rows means another poll took the token first, and this one returns poll unchanged. The
  // update blanks jwt, so from then on the token is kept only in sessions.
  if (take.rows() != 1) return poll;
  poll.state = TicketPoll::kDone;
  poll.jwt = take.Text(0, 0);
  poll.user_id = take.Int(0, 1);
  return poll;
}

}  // namespace tovu::service

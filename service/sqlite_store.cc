/*
 * Implements Store on one SQLite connection guarded by mu_. Every public method takes the lock,
 * prepares Stmt objects that pass request values only as bound parameters, and leaves failure text
 * in error_ for last_error(). Open must run first: it sets WAL mode, upgrades ticket tables from
 * before schema versions, then hands Exec and a version query to Migrate. Sign-in runs AddTicket,
 * then ConfirmTicket, which in one IMMEDIATE transaction makes the user and session and sets the
 * ticket to state 1, then PollTicket, which moves state 1 to 2 and hands the token out once.
 * Private helpers expect the lock to be held already.
 */
#include "service/sqlite_store.h"

#include <sqlite3.h>

#include "service/codec.h"
#include "service/migrations.h"
#include "service/request_log.h"

namespace tovu::service {
namespace {

// Small RAII statement with positional binding; every value from a request
// goes through a bound parameter, never into the SQL text.
class Stmt {
 public:
  // If preparing fails, stmt_ stays null, and Step below then reports SQLITE_ERROR without calling
  // into SQLite, so callers see a failed Done() or no rows.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  bool ok() const { return stmt_ != nullptr; }
  Stmt& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may be a temporary, such as
    // the concatenated user name in FindOrCreateUserLocked; the explicit length also keeps
    // embedded NUL bytes.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // True only when the statement ran to completion; a statement that yields a row reports false
  // here.
  bool Done() { return Step() == SQLITE_DONE; }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    // A NULL column gives an empty string; the length is read after sqlite3_column_text, so it
    // counts the bytes of the text form.
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

// Every Stmt is a local of some method and is finalized before that method returns, so no
// statement is open when the connection closes.
SqliteStore::~SqliteStore() {
  if (db_) sqlite3_close(db_);
}

bool SqliteStore::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    SetError();
    return false;
  }
  // Waits up to 5000 ms for a lock held by another connection on the same file before a call fails
  // as busy.
  sqlite3_busy_timeout(db_, 5000);
  // WAL without a sync per commit: a burst of events must not wait on the disk.
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !AdoptUnversionedTickets())
    return false;
  MigrationTarget target;
  target.dialect = Dialect::kSqlite;
  // Migrate runs each schema step through this callback; on failure the message Exec left in
  // error_ is copied out for the caller.
  target.exec = [this](const std::string& sql, std::string* error) {
    if (Exec(sql.c_str())) return true;
    if (error) *error = error_;
    return false;
  };
  // -1 stands for a database with no schema_version row yet, such as a new file.
  target.version = [this] {
    Stmt s(db_, "SELECT version FROM schema_version");
    return s.Step() == SQLITE_ROW ? static_cast<int>(s.Int(0)) : -1;
  };
  // Migrate writes its failure text straight into error_, so last_error() reports the failing step
  // after a false return.
  return Migrate(target, &error_);
}

bool SqliteStore::AdoptUnversionedTickets() {
  // Databases made before tickets had a state (and before schema versions):
  // a ticket confirmed there has had its chance to be collected and is
  // closed. Newer databases have the column, new ones no table yet.
  bool has_table = false, has_state = false;
  {
    Stmt columns(db_, "SELECT name FROM pragma_table_info('tickets')");
    while (columns.Step() == SQLITE_ROW) {
      has_table = true;
      has_state = has_state || columns.Text(0) == "state";
    }
  }
  // Three cases: no tickets table (a new file, left to the migrations), a table that already has
  // state (nothing to do), or an old table, which gets the column and has every ticket still
  // holding a token set to state 2 with the token cleared, so PollTicket never hands it out.
  return !has_table || has_state ||
         Exec("ALTER TABLE tickets ADD COLUMN state INTEGER DEFAULT 0;"
              "UPDATE tickets SET state = 2, jwt = '' WHERE jwt <> '';");
}

bool SqliteStore::Exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    error_ = msg ? msg : "sqlite error";
    sqlite3_free(msg);
    return false;
  }
  return true;
}

// Reads the connection's latest error, so callers call this right after the failed step, before
// another statement can replace the message.
void SqliteStore::SetError() { error_ = db_ ? sqlite3_errmsg(db_) : "no database"; }

std::string SqliteStore::last_error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

bool SqliteStore::AddEvents(const std::vector<StoredEvent>& events) {
  std::lock_guard<std::mutex> lock(mu_);
  // One transaction for the whole batch makes it all-or-nothing and costs one commit instead of
  // one per event.
  if (!Exec("BEGIN")) return false;
  for (const StoredEvent& e : events) {
    Stmt s(db_, "INSERT INTO events(time, mac, actype, body) VALUES(?,?,?,?)");
    if (!s.Bind(1, e.time).Bind(2, e.mac).Bind(3, e.actype).Bind(4, e.body).Done()) {
      SetError();
      // Undoes the rows already inserted from this batch; error_ was set first, and a successful
      // ROLLBACK leaves it unchanged.
      Exec("ROLLBACK");
      return false;
    }
  }
  // A failed COMMIT returns false with the commit's message in error_.
  return Exec("COMMIT");
}

std::vector<StoredEvent> SqliteStore::RecentEvents(int limit) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<StoredEvent> out;
  // Newest first by id; limit is bound as an integer, and SQLite treats a negative LIMIT as no
  // limit.
  Stmt s(db_, "SELECT id, time, mac, actype, body FROM events ORDER BY id DESC LIMIT ?");
  s.Bind(1, static_cast<int64_t>(limit));
  while (s.Step() == SQLITE_ROW)
    out.push_back({s.Int(0), s.Int(1), s.Text(2), s.Text(3), s.Text(4)});
  return out;
}

int64_t SqliteStore::CountEvents() {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "SELECT COUNT(*) FROM events");
  // A query that cannot run also returns 0, the same as an empty table.
  return s.Step() == SQLITE_ROW ? s.Int(0) : 0;
}

int64_t SqliteStore::AddFeedback(const std::string& soft, const std::string& content,
                           const std::string& phone) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "INSERT INTO feedback(soft, content, phone) VALUES(?,?,?)");
  if (!s.Bind(1, soft).Bind(2, content).Bind(3, phone).Done()) {
    SetError();
    return 0;
  }
  // The rowid of this insert on this connection; holding mu_ keeps any other insert through this
  // store from replacing it in between.
  return sqlite3_last_insert_rowid(db_);
}

bool SqliteStore::AddFeedbackFile(int64_t feedback_id, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "INSERT INTO feedback_files(feedback_id, path) VALUES(?,?)");
  return s.Bind(1, feedback_id).Bind(2, path).Done();
}

bool SqliteStore::DeleteFeedback(int64_t feedback_id) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt files(db_, "DELETE FROM feedback_files WHERE feedback_id = ?");
  Stmt row(db_, "DELETE FROM feedback WHERE id = ?");
  // File rows go first, then the feedback row; the second delete runs only when the first one
  // succeeded.
  return files.Bind(1, feedback_id).Done() && row.Bind(1, feedback_id).Done();
}

std::vector<StoredFeedback> SqliteStore::RecentFeedback(int limit) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<StoredFeedback> out;
  Stmt s(db_, "SELECT id, soft, content, phone FROM feedback ORDER BY id DESC LIMIT ?");
  s.Bind(1, static_cast<int64_t>(limit));
  while (s.Step() == SQLITE_ROW) out.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), {}});
  // One extra query per feedback row, listing its file paths in insertion (rowid) order.
  for (auto& f : out) {
    Stmt files(db_, "SELECT path FROM feedback_files WHERE feedback_id = ? ORDER BY rowid");
    files.Bind(1, f.id);
    while (files.Step() == SQLITE_ROW) f.files.push_back(files.Text(0));
  }
  return out;
}

std::optional<User> SqliteStore::FindOrCreateUser(const std::string& mn) {
  std::lock_guard<std::mutex> lock(mu_);
  return FindOrCreateUserLocked(mn);
}

// The caller must hold mu_; ConfirmTicket calls this inside its transaction. INSERT OR IGNORE
// skips the row when it breaks a constraint, such as an existing mn, and the SELECT below then
// returns whichever row holds mn.
std::optional<User> SqliteStore::FindOrCreateUserLocked(const std::string& mn) {
  {
    Stmt ins(db_, "INSERT OR IGNORE INTO users(mn, name, client_password) VALUES(?,?,?)");
    // The password comes from random bytes: the machine number is no secret.
    std::string pw = RandomDigits(8);
    // An empty RandomDigits result counts as a failure, so no user row is written without a
    // password.
    if (pw.empty() || !ins.Bind(1, mn).Bind(2, "用户" + Utf8Prefix(mn, 6)).Bind(3, pw).Done()) {
      SetError();
      return std::nullopt;
    }
  }
  // Reads the row back whether it was just inserted or already there, so a known machine number
  // keeps its name and password.
  Stmt s(db_, "SELECT id, name, client_password FROM users WHERE mn = ?");
  s.Bind(1, mn);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return User{s.Int(0), s.Text(1), s.Text(2)};
}

std::optional<User> SqliteStore::UserById(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "SELECT id, name, client_password FROM users WHERE id = ?");
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return User{s.Int(0), s.Text(1), s.Text(2)};
}

bool SqliteStore::SetClientPassword(int64_t user_id, const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "UPDATE users SET client_password = ? WHERE id = ?");
  // Checking sqlite3_changes turns an unknown user id into false instead of a success that changed
  // nothing.
  return s.Bind(1, password).Bind(2, user_id).Done() && sqlite3_changes(db_) == 1;
}

std::vector<User> SqliteStore::Users(int limit) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<User> out;
  // Only id and name are read, so client_password stays empty in the listed users.
  Stmt s(db_, "SELECT id, name FROM users ORDER BY id DESC LIMIT ?");
  s.Bind(1, static_cast<int64_t>(limit));
  while (s.Step() == SQLITE_ROW) out.push_back({s.Int(0), s.Text(1), {}});
  return out;
}

bool SqliteStore::AddSession(const std::string& jwt, int64_t user_id) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "INSERT INTO sessions(jwt, user_id) VALUES(?,?)");
  return s.Bind(1, jwt).Bind(2, user_id).Done();
}

std::optional<int64_t> SqliteStore::SessionUser(const std::string& jwt) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only sessions still marked valid count; EndSession clears the flag instead of deleting the
  // row.
  Stmt s(db_, "SELECT user_id FROM sessions WHERE jwt = ? AND valid = 1");
  s.Bind(1, jwt);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return s.Int(0);
}

bool SqliteStore::EndSession(const std::string& jwt) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "UPDATE sessions SET valid = 0 WHERE jwt = ? AND valid = 1");
  // False for an unknown token or one already ended, since the WHERE matches only valid rows.
  return s.Bind(1, jwt).Done() && sqlite3_changes(db_) == 1;
}

bool SqliteStore::AddTicket(const std::string& ticket, const std::string& mn, int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  // created is the caller's clock value; ConfirmTicket and PollTicket both measure the ticket's
  // age against it.
  Stmt s(db_, "INSERT INTO tickets(ticket, mn, created) VALUES(?,?,?)");
  return s.Bind(1, ticket).Bind(2, mn).Bind(3, now).Done();
}

ConfirmOutcome SqliteStore::ConfirmTicket(const std::string& ticket, const std::string& jwt, int64_t now,
                                    int64_t max_age) {
  std::lock_guard<std::mutex> lock(mu_);
  // BEGIN IMMEDIATE takes the write lock before the read, so two connections confirming one ticket
  // cannot both see state 0; the second waits within the busy timeout and then finds state 1.
  if (!Exec("BEGIN IMMEDIATE")) return ConfirmOutcome::kError;
  // Only a confirmation commits; every other outcome rolls back, so a failure midway leaves no new
  // user, session or ticket change.
  auto finish = [&](ConfirmOutcome outcome) {
    Exec(outcome == ConfirmOutcome::kConfirmed ? "COMMIT" : "ROLLBACK");
    return outcome;
  };
  std::string mn;
  {
    Stmt s(db_, "SELECT mn, created, state FROM tickets WHERE ticket = ?");
    s.Bind(1, ticket);
    // An unknown ticket reports kExpired, the same as an old one.
    if (s.Step() != SQLITE_ROW) return finish(ConfirmOutcome::kExpired);
    // The state is checked before the age, so a used ticket reports kAlreadyConfirmed even after
    // it has expired.
    if (s.Int(2) != 0) return finish(ConfirmOutcome::kAlreadyConfirmed);
    // Example: created 1000 and max_age 60; now 1060 still passes (an age of 60 is not greater),
    // while now 1061 expires.
    if (now - s.Int(1) > max_age) return finish(ConfirmOutcome::kExpired);
    mn = s.Text(0);
  }
  // The Locked variant runs because mu_ is already held; its insert joins this transaction.
  std::optional<User> user = FindOrCreateUserLocked(mn);
  if (!user) return finish(ConfirmOutcome::kError);
  Stmt session(db_, "INSERT INTO sessions(jwt, user_id) VALUES(?,?)");
  if (!session.Bind(1, jwt).Bind(2, user->id).Done()) {
    SetError();
    return finish(ConfirmOutcome::kError);
  }
  // State 1 keeps the token on the ticket row for PollTicket to collect.
  Stmt mark(db_, "UPDATE tickets SET state = 1, jwt = ?, user_id = ? WHERE ticket = ?");
  if (!mark.Bind(1, jwt).Bind(2, user->id).Bind(3, ticket).Done()) {
    SetError();
    return finish(ConfirmOutcome::kError);
  }
  return finish(ConfirmOutcome::kConfirmed);
}

TicketPoll SqliteStore::PollTicket(const std::string& ticket, int64_t now, int64_t max_age) {
  std::lock_guard<std::mutex> lock(mu_);
  TicketPoll poll;
  Stmt s(db_, "SELECT created, state, jwt, user_id FROM tickets WHERE ticket = ?");
  s.Bind(1, ticket);
  // State 2 (already handed out), an unknown ticket and one older than max_age, confirmed or not,
  // all leave poll at its default kExpired.
  if (s.Step() != SQLITE_ROW || s.Int(1) == 2 || now - s.Int(0) > max_age) return poll;
  // State 0 means not confirmed yet.
  if (s.Int(1) == 0) {
    poll.state = TicketPoll::kWaiting;
    return poll;
  }
  // Copied before the update below clears the token in the row.
  std::string jwt = s.Text(2);
  int64_t user_id = s.Int(3);
  // Handed out once: the session token leaves the ticket with this answer.
  Stmt take(db_, "UPDATE tickets SET state = 2, jwt = '' WHERE ticket = ? AND state = 1");
  // The state = 1 guard together with changes == 1 lets only one of two racing polls take the
  // token; the other returns kExpired.
  if (!take.Bind(1, ticket).Done() || sqlite3_changes(db_) != 1) return poll;
  poll.state = TicketPoll::kDone;
  poll.jwt = jwt;
  poll.user_id = user_id;
  return poll;
}

}  // namespace tovu::service

// Storage of the web service: statistics events, feedback, users, sessions
// and sign-in tickets. Everything an instance keeps between requests lives
// here, so any number of instances can share one database and any of them
// can answer the next request.
//
// Two implementations: SQLite (sqlite_store.h, one process, the embedded
// default) and PostgreSQL (postgres_store.h, several instances). OpenStore()
// picks one from the --database text.
//
// Thread: every method may be called from any request thread at once.
// Errors: methods return false (or an empty optional, or 0) and keep the
// error text in last_error().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovu::service {

struct StoredEvent {
  int64_t id = 0;
  int64_t time = 0;        // report time sent by the client
  std::string mac;         // machine number
  std::string actype;
  std::string body;        // the decoded JSON body, UTF-8
};

struct StoredFeedback {
  int64_t id = 0;
  std::string soft, content, phone;
  std::vector<std::string> files;  // stored file paths
};

struct User {
  int64_t id = 0;
  std::string name;
  std::string client_password;
};

// A sign-in ticket's state as the page's poll sees it.
struct TicketPoll {
  enum State { kWaiting, kDone, kExpired } state = kExpired;
  std::string jwt;  // kDone only
  int64_t user_id = 0;
};

enum class ConfirmOutcome { kConfirmed, kAlreadyConfirmed, kExpired, kError };

class Store {
 public:
  virtual ~Store() = default;

  // Stores all of |events| or none (one transaction).
  virtual bool AddEvents(const std::vector<StoredEvent>& events) = 0;
  bool AddEvent(const StoredEvent& event) { return AddEvents({event}); }
  virtual std::vector<StoredEvent> RecentEvents(int limit) = 0;
  virtual int64_t CountEvents() = 0;

  // Returns the new feedback id, 0 on failure.
  virtual int64_t AddFeedback(const std::string& soft, const std::string& content,
                              const std::string& phone) = 0;
  virtual bool AddFeedbackFile(int64_t feedback_id, const std::string& path) = 0;
  // Removes a feedback whose pictures could not be kept, with its file rows.
  virtual bool DeleteFeedback(int64_t feedback_id) = 0;
  virtual std::vector<StoredFeedback> RecentFeedback(int limit) = 0;

  // Users are made on first sign-in of a machine number, with a random
  // client password and a name from the number's first characters.
  virtual std::optional<User> FindOrCreateUser(const std::string& mn) = 0;
  virtual std::optional<User> UserById(int64_t id) = 0;
  virtual bool SetClientPassword(int64_t user_id, const std::string& password) = 0;
  virtual std::vector<User> Users(int limit) = 0;

  virtual bool AddSession(const std::string& jwt, int64_t user_id) = 0;
  virtual std::optional<int64_t> SessionUser(const std::string& jwt) = 0;  // valid only
  virtual bool EndSession(const std::string& jwt) = 0;

  // Tickets live |max_age| seconds from |now| at creation. Confirming makes
  // the user when new, the session |jwt| and marks the ticket, all in one
  // transaction: of parallel confirmations (from any instance) exactly one
  // makes a session and the others see kAlreadyConfirmed.
  virtual bool AddTicket(const std::string& ticket, const std::string& mn, int64_t now) = 0;
  virtual ConfirmOutcome ConfirmTicket(const std::string& ticket, const std::string& jwt,
                                       int64_t now, int64_t max_age) = 0;
  // Hands a confirmed ticket's session out once: the first poll after the
  // confirmation gets kDone, every later one kExpired, as does a ticket
  // older than |max_age| or unknown.
  virtual TicketPoll PollTicket(const std::string& ticket, int64_t now, int64_t max_age) = 0;

  virtual std::string last_error() const = 0;
};

// "sqlite:<file>" or a plain file path: SQLite; "postgresql://…" or
// "postgres://…": PostgreSQL with up to |connections| connections. The
// schema is created or brought up to date before this returns. Null with
// |error| when the database cannot be opened or migrated.
std::unique_ptr<Store> OpenStore(const std::string& database, size_t connections,
                                 std::string* error);

// True when |database| names a PostgreSQL server rather than a file.
bool IsPostgresDatabase(const std::string& database);

}  // namespace tovu::service

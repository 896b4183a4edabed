// SQLite storage of the web service: statistics events, feedback, users,
// sessions and sign-in tickets.
//
// Thread: every method may be called from any request thread; one mutex
// serialises access to the single connection. Errors: methods return false
// (or an empty optional) and keep the error text in last_error().
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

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
  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens (creating when missing) the database file and its tables.
  bool Open(const std::string& path);

  bool AddEvent(const StoredEvent& event);
  std::vector<StoredEvent> RecentEvents(int limit);
  int64_t CountEvents();

  // Returns the new feedback id, 0 on failure.
  int64_t AddFeedback(const std::string& soft, const std::string& content,
                      const std::string& phone);
  bool AddFeedbackFile(int64_t feedback_id, const std::string& path);
  // Removes a feedback whose pictures could not be kept, with its file rows.
  bool DeleteFeedback(int64_t feedback_id);
  std::vector<StoredFeedback> RecentFeedback(int limit);

  // Users are made on first sign-in of a machine number, with a random
  // client password and a name from the number's first characters.
  std::optional<User> FindOrCreateUser(const std::string& mn);
  std::optional<User> UserById(int64_t id);
  bool SetClientPassword(int64_t user_id, const std::string& password);
  std::vector<User> Users(int limit);

  bool AddSession(const std::string& jwt, int64_t user_id);
  std::optional<int64_t> SessionUser(const std::string& jwt);  // valid only
  bool EndSession(const std::string& jwt);

  // Tickets live |max_age| seconds from |now| at creation. Confirming makes
  // the user when new, the session |jwt| and marks the ticket, all in one
  // transaction: of parallel confirmations exactly one makes a session and
  // the others see kAlreadyConfirmed.
  bool AddTicket(const std::string& ticket, const std::string& mn, int64_t now);
  ConfirmOutcome ConfirmTicket(const std::string& ticket, const std::string& jwt, int64_t now,
                               int64_t max_age);
  // Hands a confirmed ticket's session out once: the first poll after the
  // confirmation gets kDone, every later one kExpired, as does a ticket
  // older than |max_age| or unknown.
  TicketPoll PollTicket(const std::string& ticket, int64_t now, int64_t max_age);

  std::string last_error() const;

 private:
  bool Exec(const char* sql);
  bool AddTicketStates();
  std::optional<User> FindOrCreateUserLocked(const std::string& mn);
  void SetError();

  mutable std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace tovu::service

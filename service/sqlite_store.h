// The SQLite store: one database file, one connection, for a single
// service process (development, demos, tests, the user's local service).
//
// Thread: any; one mutex serialises access to the connection.
#pragma once

#include <mutex>
#include <string>

#include "service/store.h"

struct sqlite3;

namespace tovu::service {

class SqliteStore : public Store {
 public:
  SqliteStore() = default;
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Opens (creating when missing) the database file and brings its schema
  // up to date.
  bool Open(const std::string& path);

  bool AddEvents(const std::vector<StoredEvent>& events) override;
  std::vector<StoredEvent> RecentEvents(int limit) override;
  int64_t CountEvents() override;
  int64_t AddFeedback(const std::string& soft, const std::string& content,
                      const std::string& phone) override;
  bool AddFeedbackFile(int64_t feedback_id, const std::string& path) override;
  bool DeleteFeedback(int64_t feedback_id) override;
  std::vector<StoredFeedback> RecentFeedback(int limit) override;
  std::optional<User> FindOrCreateUser(const std::string& mn) override;
  std::optional<User> UserById(int64_t id) override;
  bool SetClientPassword(int64_t user_id, const std::string& password) override;
  std::vector<User> Users(int limit) override;
  bool AddSession(const std::string& jwt, int64_t user_id) override;
  std::optional<int64_t> SessionUser(const std::string& jwt) override;
  bool EndSession(const std::string& jwt) override;
  bool AddTicket(const std::string& ticket, const std::string& mn, int64_t now) override;
  ConfirmOutcome ConfirmTicket(const std::string& ticket, const std::string& jwt, int64_t now,
                               int64_t max_age) override;
  TicketPoll PollTicket(const std::string& ticket, int64_t now, int64_t max_age) override;
  std::string last_error() const override;

 private:
  bool Exec(const char* sql);
  bool AdoptUnversionedTickets();
  std::optional<User> FindOrCreateUserLocked(const std::string& mn);
  void SetError();

  mutable std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace tovu::service

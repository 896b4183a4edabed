// The PostgreSQL store: any number of service instances share one
// database. Every value from a request travels as a bound parameter
// (PQexecParams), never inside the SQL text.
//
// Statistics events go to a table partitioned by day: the store creates
// the partitions of today and tomorrow (UTC) at start and whenever the day
// changes, before it writes the first event of that day.
//
// Thread: any. Each call borrows a connection from a pool of at most
// |connections|; callers beyond that wait for one to come back. A
// connection the server dropped is replaced on its next use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "service/store.h"

typedef struct pg_conn PGconn;

namespace tovu::service {

class PostgresStore : public Store {
 public:
  explicit PostgresStore(size_t connections);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  // Connects to |url| ("postgresql://user@host:port/db?…") and brings the
  // schema up to date; instances starting at once take turns (an advisory
  // lock), so only one applies each step.
  bool Open(const std::string& url);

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

  class Connection;  // a borrowed connection, returned when it goes

 private:
  friend class Connection;
  PGconn* Borrow();
  void Return(PGconn* conn);
  bool EnsureDayPartitions(Connection& c, std::chrono::sys_days day);
  void SetError(const std::string& error);

  const size_t max_connections_;
  std::string url_;
  std::mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::vector<PGconn*> idle_;
  size_t open_ = 0;

  std::mutex day_mu_;
  std::string partitioned_day_;  // the last day whose partitions exist

  mutable std::mutex error_mu_;
  std::string error_;
};

}  // namespace tovu::service

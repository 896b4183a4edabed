// The stores on their own: schema steps on databases of every earlier
// shape, and PostgreSQL's start-up races and day partitions.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "service/event_queue.h"
#include "service/migrations.h"
#include "service/sqlite_store.h"
#include "service/store.h"
#include "tests/support/hermetic.h"
#include "tests/support/postgres_server.h"

namespace tovu::service {
namespace {

// Writes an earlier database shape through a raw connection, outside SqliteStore, so the store
// meets the file exactly as written.
void RunSql(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
  char* msg = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, &msg)) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

// Returns the first column of the first row as text, or empty when there is no row or it is NULL;
// opening read-only keeps these checks from changing the file.
std::string One(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  std::string out;
  if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(SqliteStoreTest, DatabasesOfEveryEarlierShapeAreBroughtUpToDate) {
  // The last migration's version, which every shape must end at.
  const int latest = Migrations().back().version;
  struct Case {
    const char* name;
    const char* before;  // the database as an earlier service left it
  } cases[] = {
      {"new file", ""},
      {"before versions, tickets without a state",
       "CREATE TABLE tickets(ticket TEXT PRIMARY KEY, mn TEXT, created INTEGER, jwt TEXT DEFAULT '',"
       " user_id INTEGER DEFAULT 0);"
       "INSERT INTO tickets(ticket, mn, created, jwt, user_id) VALUES('old', 'MN', 4102444800, 'token', 1);"
       "CREATE TABLE events(id INTEGER PRIMARY KEY, time INTEGER, mac TEXT, actype TEXT, body TEXT);"
       "INSERT INTO events(time, mac, actype, body) VALUES(1, 'm', 'kept', '{}');"},
      {"version 1",
       "CREATE TABLE schema_version(version INTEGER NOT NULL); INSERT INTO schema_version VALUES(1);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scratch directory per case keeps each database file separate.
    const std::string file = testing::MakeScratchDir("sqlite-shapes") + "/service.db";
    if (*c.before) RunSql(file, c.before);
    // The version 1 shape also needs step 1's tables, so after its version row the first
    // migration's SQLite text is run by hand.
    if (std::string(c.name) == "version 1") RunSql(file, MigrationSql(Migrations()[0], Dialect::kSqlite).c_str());
    for (int start = 0; start < 2; ++start) {  // a second start applies nothing twice
      SqliteStore store;
      ASSERT_TRUE(store.Open(file)) << store.last_error();
      // Each of the two starts adds one event, so every shape ends with two 'new' events.
      EXPECT_TRUE(store.AddEvent({0, 5, "m", "new", "{}"})) << store.last_error();
    }
    // One version row holding the latest version shows that no step was recorded twice across the
    // two starts.
    EXPECT_EQ(std::to_string(latest), One(file, "SELECT version FROM schema_version"));
    EXPECT_EQ("1", One(file, "SELECT COUNT(*) FROM schema_version"));
    // The feedback_files_feedback index exists, so step 2 ran on every shape.
    EXPECT_EQ("feedback_files_feedback",
              One(file, "SELECT name FROM sqlite_master WHERE name = 'feedback_files_feedback'"));
    EXPECT_EQ("2", One(file, "SELECT COUNT(*) FROM events WHERE actype = 'new'"));
  }
  // The old confirmed ticket had its chance: its token is not handed out.
  const std::string legacy = testing::MakeScratchDir("sqlite-legacy") + "/service.db";
  // The legacy shape again, on its own file, to look at its ticket after adoption.
  RunSql(legacy, cases[1].before);
  SqliteStore store;
  ASSERT_TRUE(store.Open(legacy));
  // now equals created, an age of 0 within 60, so kExpired can only come from the adopted state 2.
  EXPECT_EQ(TicketPoll::kExpired, store.PollTicket("old", 4102444800, 60).state);
  // The event written before versions survives adoption and the migrations.
  EXPECT_EQ("1", One(legacy, "SELECT COUNT(*) FROM events WHERE actype = 'kept'"));
}

TEST(SqliteStoreTest, AFailingStepKeepsTheStepsBeforeIt) {
  const std::string file = testing::MakeScratchDir("sqlite-failing") + "/service.db";
  // A table in the way of step 2's index makes that step fail.
  RunSql(file, "CREATE TABLE feedback_files_feedback(x INTEGER);");
  SqliteStore store;
  // Open fails at step 2, yet step 1 stays recorded: the version reads 1.
  EXPECT_FALSE(store.Open(file));
  EXPECT_NE(std::string::npos, store.last_error().find("schema step 2")) << store.last_error();
  EXPECT_EQ("1", One(file, "SELECT version FROM schema_version"));
}

TEST(OpenStoreTest, TheDatabaseTextPicksTheStore) {
  const std::string folder = testing::MakeScratchDir("open-store");
  std::string error;
  EXPECT_TRUE(OpenStore("sqlite:" + folder + "/a.db", 1, &error)) << error;
  EXPECT_TRUE(OpenStore(folder + "/b.db", 1, &error)) << error;
  // A bare prefix leaves an empty path and is refused before any file is opened.
  EXPECT_FALSE(OpenStore("sqlite:", 1, &error));
  // Port 1 with connect_timeout=2 makes the connection fail quickly; the error text must then be
  // filled in.
  EXPECT_FALSE(OpenStore("postgresql://nobody@127.0.0.1:1/none?connect_timeout=2", 1, &error));
  EXPECT_FALSE(error.empty());
}

// A SQLite store in memory that records the batches it is given, and can
// refuse them.
class RecordingStore : public SqliteStore {
 public:
  // Records the batch size under its own lock, as calls may come from other threads, then refuses
  // or stores the batch.
  bool AddEvents(const std::vector<StoredEvent>& events) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      batches.push_back(events.size());
    }
    // A refused batch is recorded in batches but never written.
    return !refuse && SqliteStore::AddEvents(events);
  }
  std::mutex mu;
  std::vector<size_t> batches;
  bool refuse = false;
};

// Starts count threads that each submit one event at once; event i gets time i and machine "m"
// followed by i.
std::vector<EventQueue::Outcome> SubmitAtOnce(EventQueue& queue, int count) {
  std::vector<EventQueue::Outcome> outcomes(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] { outcomes[i] = queue.Submit({0, i, "m" + std::to_string(i), "q", "{}"}); });
  for (auto& t : threads) t.join();
  return outcomes;
}

TEST(EventQueueTest, WritesInBatchesOfAtMostTheBatchSizeAndAnswersEachEvent) {
  RecordingStore store;
  ASSERT_TRUE(store.Open(":memory:"));
  {
    // Only a full batch or a 300 ms lull starts a write.
    EventQueue queue(&store, {.capacity = 1000, .batch = 10, .flush_ms = 60000, .quiet_ms = 300});
    const auto outcomes = SubmitAtOnce(queue, 35);
    EXPECT_EQ(35, std::count(outcomes.begin(), outcomes.end(), EventQueue::Outcome::kStored));
  }
  // Checked after the queue is destroyed at the end of the block: all 35 events are in the table.
  EXPECT_EQ(35, store.CountEvents());
  // No batch exceeds the configured 10 events, and fewer batches than events shows that events
  // shared commits.
  EXPECT_LE(*std::max_element(store.batches.begin(), store.batches.end()), 10u);
  EXPECT_LT(store.batches.size(), 35u) << "events share their commits";
}

TEST(EventQueueTest, AFailedWriteFailsEveryEventOfItsBatch) {
  RecordingStore store;
  ASSERT_TRUE(store.Open(":memory:"));
  store.refuse = true;
  EventQueue queue(&store, {.capacity = 100, .batch = 4, .flush_ms = 60000, .quiet_ms = 300});
  const auto outcomes = SubmitAtOnce(queue, 4);
  // All four events of the refused batch report kFailed, and nothing reaches the table.
  EXPECT_EQ(4, std::count(outcomes.begin(), outcomes.end(), EventQueue::Outcome::kFailed));
  EXPECT_EQ(0, store.CountEvents());
}

// Formats the current system_clock day plus offset days as YYYYMMDD, the suffix the test expects
// on the events partition names.
std::string Day(int offset) {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
                   std::chrono::days(offset);
  const std::chrono::year_month_day d(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return text;
}

TEST(PostgresStoreTest, InstancesStartingTogetherShareOneSchemaAndEventsGoToTodaysPartition) {
  // Runs only in the PostgreSQL configuration and is skipped otherwise.
  if (!testing::TestsUsePostgres()) GTEST_SKIP() << "the PostgreSQL run (TOVU_TEST_DATABASE=postgresql) covers it";
  std::string error;
  testing::PostgresServer* server = testing::TestPostgres(&error);
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(server->CreateDatabase("together", &error)) << error;
  const std::string url = server->Url("together");

  std::vector<std::unique_ptr<Store>> stores(4);
  std::vector<std::string> errors(stores.size());
  std::vector<std::thread> starts;
  // Four stores open the same empty database at once, each with up to two connections, so their
  // schema steps race.
  for (size_t i = 0; i < stores.size(); ++i)
    starts.emplace_back([&, i] { stores[i] = OpenStore(url, 2, &errors[i]); });
  for (auto& t : starts) t.join();
  for (size_t i = 0; i < stores.size(); ++i) ASSERT_TRUE(stores[i]) << errors[i];

  // A single row at the latest version shows the racing starts did not record a step twice.
  EXPECT_EQ(std::vector<std::string>{std::to_string(Migrations().back().version)},
            testing::PostgresQuery(url, "SELECT version FROM schema_version"));
  ASSERT_TRUE(stores[0]->AddEvents({{0, 1, "m1", "day", "{}"}, {0, 2, "m2", "day", "{}"}}));
  // tableoid names the partition each row landed in; both rows must be in today's.
  EXPECT_EQ((std::vector<std::string>{"events_" + Day(0), "events_" + Day(0)}),
            testing::PostgresQuery(url, "SELECT tableoid::regclass::text FROM events WHERE actype = 'day'"));
  EXPECT_EQ(std::vector<std::string>{"events_" + Day(1)},
            testing::PostgresQuery(url, "SELECT relname::text FROM pg_class WHERE relname = 'events_" + Day(1) + "'"))
      << "tomorrow's partition is made ahead";
  // A different instance sees the rows written through stores[0].
  EXPECT_EQ(2, stores[3]->CountEvents());
  // RecentEvents(1) returns the newest row, the second one inserted.
  EXPECT_EQ("m2", stores[2]->RecentEvents(1).at(0).mac);
}

TEST(PostgresStoreTest, AConnectionTheServerDroppedIsReplaced) {
  if (!testing::TestsUsePostgres()) GTEST_SKIP() << "the PostgreSQL run (TOVU_TEST_DATABASE=postgresql) covers it";
  std::string error;
  testing::PostgresServer* server = testing::TestPostgres(&error);
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(server->CreateDatabase("dropped", &error)) << error;
  const std::string url = server->Url("dropped");
  std::unique_ptr<Store> store = OpenStore(url, 1, &error);
  ASSERT_TRUE(store) << error;
  // Written on the store's only connection before that connection is killed.
  ASSERT_TRUE(store->AddSession("before", 7));
  // As when the server restarts or an administrator ends the session.
  EXPECT_EQ(std::vector<std::string>{"t"},
            testing::PostgresQuery(url, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                        " WHERE datname = 'dropped' AND pid <> pg_backend_pid()"));
  store->SessionUser("before");  // may fail: the connection is found dead here
  // The retry must run on a replacement connection and still find the session written before the
  // drop.
  EXPECT_EQ(std::optional<int64_t>(7), store->SessionUser("before")) << store->last_error();
  EXPECT_TRUE(store->AddSession("after", 8)) << store->last_error();
}

}  // namespace
}  // namespace tovu::service

#include "service/migrations.h"

#include <utility>

namespace tovu::service {
namespace {

// Everything the two dialects spell differently, in one place.
struct DialectWord {
  const char* placeholder;
  const char* sqlite;
  const char* postgres;
};

constexpr DialectWord kDialectWords[] = {
    {"{id}", "INTEGER PRIMARY KEY", "BIGSERIAL PRIMARY KEY"},
    {"{int}", "INTEGER", "BIGINT"},
    {"{epoch_now}", "(strftime('%s','now'))", "(extract(epoch from now())::bigint)"},
    // Events: on PostgreSQL a table partitioned by the day they arrived,
    // with a default partition for days nobody created ahead.
    {"{events}",
     "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, time INTEGER, mac TEXT,"
     " actype TEXT, body TEXT)",
     "CREATE TABLE IF NOT EXISTS events(id BIGSERIAL, day DATE NOT NULL DEFAULT CURRENT_DATE,"
     " time BIGINT, mac TEXT, actype TEXT, body TEXT) PARTITION BY RANGE (day);"
     "CREATE TABLE IF NOT EXISTS events_default PARTITION OF events DEFAULT;"
     "CREATE INDEX IF NOT EXISTS events_id ON events(id)"},
    // SQLite tables keep their insertion order in rowid; PostgreSQL needs
    // a column for it.
    {"{ticket_order}", "", ", seq BIGSERIAL"},
};

const std::vector<Migration> kMigrations = {
    {1, "first tables",
     "{events};"
     "CREATE TABLE IF NOT EXISTS feedback(id {id}, soft TEXT, content TEXT, phone TEXT,"
     " received {int} DEFAULT {epoch_now});"
     "CREATE TABLE IF NOT EXISTS feedback_files(feedback_id {int}, path TEXT);"
     "CREATE TABLE IF NOT EXISTS users(id {id}, mn TEXT UNIQUE, name TEXT,"
     " client_password TEXT DEFAULT '');"
     "CREATE TABLE IF NOT EXISTS sessions(jwt TEXT PRIMARY KEY, user_id {int},"
     " valid INTEGER DEFAULT 1);"
     // state: 0 waiting, 1 confirmed, 2 handed out (session no longer kept here).
     "CREATE TABLE IF NOT EXISTS tickets(ticket TEXT PRIMARY KEY, mn TEXT, created {int},"
     " jwt TEXT DEFAULT '', user_id {int} DEFAULT 0, state INTEGER DEFAULT 0{ticket_order})"},
    {2, "feedback files by feedback",
     "CREATE INDEX IF NOT EXISTS feedback_files_feedback ON feedback_files(feedback_id)"},
};

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

}  // namespace

const std::vector<Migration>& Migrations() { return kMigrations; }

std::string MigrationSql(const Migration& migration, Dialect dialect) {
  std::string sql = migration.sql;
  for (const DialectWord& word : kDialectWords)
    ReplaceAll(&sql, word.placeholder, dialect == Dialect::kSqlite ? word.sqlite : word.postgres);
  return sql;
}

bool Migrate(const MigrationTarget& target, std::string* error) {
  if (!target.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)", error))
    return false;
  int current = target.version();
  if (current < 0) {
    // A new table: version 0, one row from now on.
    if (!target.exec("INSERT INTO schema_version(version) VALUES(0)", error)) return false;
    current = 0;
  }
  for (const Migration& m : kMigrations) {
    if (m.version <= current) continue;
    // The step and its number together, so a crash never leaves half a step.
    const std::string sql = "BEGIN;" + MigrationSql(m, target.dialect) +
                            ";UPDATE schema_version SET version = " + std::to_string(m.version) +
                            ";COMMIT";
    std::string why;
    if (!target.exec(sql, &why)) {
      target.exec("ROLLBACK", nullptr);
      *error = "schema step " + std::to_string(m.version) + " (" + m.what + "): " + why;
      return false;
    }
  }
  return true;
}

}  // namespace tovu::service

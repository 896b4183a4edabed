// The service's database schema as a list of numbered steps, the same for
// SQLite and PostgreSQL. The steps are written once with a few placeholders
// for what the two dialects spell differently (see kDialectWords in
// migrations.cc). A database remembers the last step applied in
// schema_version; a start applies the steps after it, each in its own
// transaction with its new number.
//
// Thread: any; the functions keep no state.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tovu::service {

enum class Dialect { kSqlite, kPostgres };

struct Migration {
  int version;
  const char* what;  // for error texts
  const char* sql;   // with {placeholders}
};

// Every step, by ascending version.
const std::vector<Migration>& Migrations();

// |migration|'s SQL with its placeholders spelled for |dialect|.
std::string MigrationSql(const Migration& migration, Dialect dialect);

// What a store gives the runner: runs SQL without parameters (false with
// |error| set on failure), and reads the version (-1 when unreadable).
struct MigrationTarget {
  Dialect dialect;
  std::function<bool(const std::string& sql, std::string* error)> exec;
  std::function<int()> version;
};

// Creates schema_version when missing and applies every step newer than
// the stored version. False with |error| naming the failed step; the steps
// before it stay applied.
bool Migrate(const MigrationTarget& target, std::string* error);

}  // namespace tovu::service

/*
 * Chooses the Store implementation from the database text and opens it; a failed open returns null
 * with that store's last error copied into error.
 */
#include "service/store.h"

#include "service/postgres_store.h"
#include "service/sqlite_store.h"

namespace tovu::service {

bool IsPostgresDatabase(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> OpenStore(const std::string& database, size_t connections,
                                 std::string* error) {
  if (IsPostgresDatabase(database)) {
    auto store = std::make_unique<PostgresStore>(connections);
    if (store->Open(database)) return store;
    *error = store->last_error();
    return nullptr;
  }
  // Strips the 7-character "sqlite:" prefix, so "sqlite:a.db" opens a.db and a bare "sqlite:"
  // leaves an empty path.
  const std::string path = database.rfind("sqlite:", 0) == 0 ? database.substr(7) : database;
  if (path.empty()) {
    *error = "sqlite: needs a file";
    return nullptr;
  }
  auto store = std::make_unique<SqliteStore>();
  if (store->Open(path)) return store;
  *error = store->last_error();
  return nullptr;
}

}  // namespace tovu::service

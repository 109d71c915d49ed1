#include "db/state.h"

#include <optional>
#include <utility>

#include "db/error.h"

namespace tallow::db {

DbState::DbState(sqlite::Connection conn)
    : cell_(std::make_shared<app::Guarded<sqlite::Connection>>(std::move(conn))) {}

void replace_db_connection(DbState& state, sqlite::Connection next) {
  std::optional<DbState::Guard> guard;
  try {
    guard.emplace(state.lock());
  } catch (const app::PoisonError&) {
    throw DbError::io("db lock poisoned");  // `next` is closed on the way out
  }
  // The old connection is closed here, before the lock is released.
  sqlite::Connection old = std::exchange(**guard, std::move(next));
  (void)old;
}

}  // namespace tallow::db

/*
 * Keeps a row-change hook on the connection the shared state holds, and moves the two cache
 * counters when rows or the connection change. The hook is given a raw pointer to the shared
 * generation counter, so every copy of the handle sees the same count. An exchange hooks the new
 * connection, unhooks the old one and then advances both counters under the caller's guard, so a
 * cache key made before the swap no longer matches.
 */
#include "db/state.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "db/error.h"

namespace tallow::db {

namespace {

// Every row change except the operation log's advances the generation.
void on_row_change(void* counter, int, const char*, const char* table, sqlite3_int64) {
  if (table != nullptr && std::strcmp(table, "meta_operations") == 0) return;
  static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

void DbState::watch(Shared& shared, sqlite::Connection& conn) noexcept {
  if (conn.handle() != nullptr)
    sqlite3_update_hook(conn.handle(), &on_row_change, &shared.generation);
}

DbState::DbState(sqlite::Connection conn) : shared_(std::make_shared<Shared>(std::move(conn))) {
  auto guard = shared_->cell.lock();
  watch(*shared_, *guard);
}

sqlite::Connection DbState::exchange_connection(const Guard& guard,
                                                sqlite::Connection next) noexcept {
  watch(*shared_, next);
  sqlite::Connection old = std::exchange(*guard, std::move(next));
  // The caller may keep the old connection longer than the shared block lives, and a hook left on
  // it would still point at the counter there.
  if (old.handle() != nullptr) sqlite3_update_hook(old.handle(), nullptr, nullptr);
  shared_->epoch.fetch_add(1, std::memory_order_acq_rel);
  shared_->generation.fetch_add(1, std::memory_order_acq_rel);
  return old;
}

DbState::Guard lock_db(const DbState& db, std::string_view prefix) {
  try {
    return db.lock();
  } catch (const app::PoisonError& e) {
    std::string text(prefix);
    text += e.text();
    throw Error(text);
  }
}

void replace_db_connection(DbState& state, sqlite::Connection next) {
  std::optional<DbState::Guard> guard;
  try {
    guard.emplace(state.lock());
  } catch (const app::PoisonError&) {
    throw DbError::io("db lock poisoned");  // `next` is closed on the way out
  }
  // The old connection is closed here, before the lock is released.
  sqlite::Connection old = state.exchange_connection(*guard, std::move(next));
  (void)old;
}

}  // namespace tallow::db

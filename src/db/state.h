#pragma once
// DbState: the one index database connection every command shares, behind one poisoning mutex.
// The handle is made once at start-up; profile switches exchange the connection inside it, so
// every holder of the handle (or of a copy of it) sees the new database after a swap.
//
// Beside the connection it keeps two counters that caches of query results key their entries by:
// the connection epoch, advanced whenever a connection is put in (a profile switch or unload),
// and the catalogue write generation, advanced by every change the held connection makes to a
// row of any table except the operation log `meta_operations` (an SQLite update hook installed
// on each connection put in). Every catalogue writer (resources, workspaces, template libraries,
// the seed, the legacy import, and any later writer) therefore advances it without code of its
// own, and a filter that only appends to the operation log leaves it unchanged. A connection
// swap advances both.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/guarded.h"
#include "sqlite/sqlite.h"

namespace tallow::db {

// The prefixes commands put before a poisoned lock's text.
inline constexpr std::string_view kDbLockPoisoned = "db lock poisoned: ";
inline constexpr std::string_view kDbLock = "db lock: ";

class DbState {
 public:
  using Guard = app::Guarded<sqlite::Connection>::Guard;

  explicit DbState(sqlite::Connection conn);

  // Locks the connection for the caller's statements. Throws app::PoisonError, without waiting,
  // once a holder failed while holding it; command bodies use lock_db below instead.
  Guard lock() const { return shared_->cell.lock(); }
  bool is_poisoned() const noexcept { return shared_->cell.is_poisoned(); }

  // Readable without the lock; a reading taken under the lock stays valid until it is released.
  std::uint64_t catalog_generation() const noexcept {
    return shared_->generation.load(std::memory_order_acquire);
  }
  std::uint64_t connection_epoch() const noexcept {
    return shared_->epoch.load(std::memory_order_acquire);
  }

  // Under `guard` (a guard of this state): puts `next` in place of the held connection and
  // answers the one it held, with this state's hook removed. Never throws.
  sqlite::Connection exchange_connection(const Guard& guard, sqlite::Connection next) noexcept;

 private:
  struct Shared {
    // Declared before the connection, so the hook's counter outlives it.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> epoch{0};
    app::Guarded<sqlite::Connection> cell;

    explicit Shared(sqlite::Connection conn) : cell(std::move(conn)) {}
  };
  static void watch(Shared& shared, sqlite::Connection& conn) noexcept;

  std::shared_ptr<Shared> shared_;
};

// Locks `db` for a command body. A poisoned lock throws Error with `prefix` followed by the lock
// error's text (kDbLockPoisoned, or kDbLock where a command's texts say "db lock: ").
DbState::Guard lock_db(const DbState& db, std::string_view prefix = kDbLockPoisoned);

// Closes the held connection and stores `next` in its place, both under the lock, so no command
// ever sees a closed connection; commands waiting on the lock run against `next`. A poisoned lock
// closes `next`, keeps the held connection and throws DbError Io "db lock poisoned".
void replace_db_connection(DbState& state, sqlite::Connection next);

}  // namespace tallow::db

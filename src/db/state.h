#pragma once
// DbState: the one index database connection every command shares, behind one poisoning mutex.
// The handle is made once at start-up; profile switches exchange the connection inside it, so
// every holder of the handle (or of a copy of it) sees the new database after a swap.
#include <memory>

#include "app/guarded.h"
#include "sqlite/sqlite.h"

namespace tallow::db {

class DbState {
 public:
  using Guard = app::Guarded<sqlite::Connection>::Guard;

  explicit DbState(sqlite::Connection conn);

  // Locks the connection for the caller's statements. Throws app::PoisonError, without waiting,
  // once a holder failed while holding it; callers answer "db lock poisoned: {}" with its text.
  Guard lock() const { return cell_->lock(); }
  bool is_poisoned() const noexcept { return cell_->is_poisoned(); }

 private:
  std::shared_ptr<app::Guarded<sqlite::Connection>> cell_;
};

// Closes the held connection and stores `next` in its place, both under the lock, so no command
// ever sees a closed connection; commands waiting on the lock run against `next`. A poisoned lock
// closes `next`, keeps the held connection and throws DbError Io "db lock poisoned".
void replace_db_connection(DbState& state, sqlite::Connection next);

}  // namespace tallow::db

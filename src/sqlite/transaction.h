#pragma once
// A transaction bound to a scope: it rolls back unless commit() succeeded, and a failed COMMIT
// (a deferred foreign key violation, say) rolls back too, so the connection is never left inside
// a transaction after an error.
#include <string>
#include <string_view>

#include "sqlite/connection.h"

namespace tallow::sqlite {

// A transaction that writes begins Immediate: it then waits (the busy timeout) for a write lock
// another connection holds. A Deferred one that has read takes the lock only at its first write,
// and SQLite fails that write at once with "database is locked" instead of waiting.
enum class Behavior { Deferred, Immediate, Exclusive };

class Transaction {
 public:
  using Behavior = sqlite::Behavior;

  // Runs "BEGIN DEFERRED", "BEGIN IMMEDIATE" or "BEGIN EXCLUSIVE"; throws when that fails.
  explicit Transaction(Connection& conn, Behavior behavior = Behavior::Deferred);
  // Rolls back when neither commit() nor rollback() ran; never throws.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Runs "COMMIT". On failure the transaction is rolled back and the COMMIT's error is thrown.
  void commit();
  // Runs "ROLLBACK" now and throws its error, if any.
  void rollback();

  Connection& connection() noexcept { return conn_; }

 private:
  void ensure_open() const;

  Connection& conn_;
  bool finished_ = false;
};

// A savepoint bound to a scope: a transaction of its own when none is open, a nested one inside
// the caller's. Unless release() succeeded, its changes are rolled back and the caller's
// transaction (if any) goes on as before. A failed RELEASE that would have committed rolls back,
// so the connection is never left inside a transaction after an error.
class Savepoint {
 public:
  // Runs "SAVEPOINT {name}"; `name` is an identifier of this code, never outside text. Throws.
  Savepoint(Connection& conn, std::string_view name);
  // Rolls back to the savepoint and releases it when release() did not run; never throws.
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  // Runs "RELEASE {name}". On failure the savepoint's changes are rolled back and the error is
  // thrown.
  void release();

 private:
  void roll_back_quietly() noexcept;

  Connection& conn_;
  std::string name_;
  bool finished_ = false;
};

}  // namespace tallow::sqlite

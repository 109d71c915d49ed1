#pragma once
// A transaction bound to a scope: it rolls back unless commit() succeeded, and a failed COMMIT
// (a deferred foreign key violation, say) rolls back too, so the connection is never left inside
// a transaction after an error.
#include "sqlite/connection.h"

namespace tallow::sqlite {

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

}  // namespace tallow::sqlite

/*
 * Binds SQLite transactions and savepoints to C++ scopes. The constructors open them through the
 * connection, and the destructors undo whatever was not finished. `finished_` decides whether a
 * destructor still has work, while SQLite's autocommit flag tells whether a transaction is really
 * open. Explicit calls throw; cleanup paths go to the C API directly and ignore result codes.
 */
#include "sqlite/transaction.h"

#include <sqlite3.h>

namespace tallow::sqlite {

namespace {

const char* begin_sql(Behavior behavior) {
  switch (behavior) {
    case Behavior::Immediate:
      return "BEGIN IMMEDIATE";
    case Behavior::Exclusive:
      return "BEGIN EXCLUSIVE";
    case Behavior::Deferred:
      break;
  }
  return "BEGIN DEFERRED";
}

// Ends whatever transaction is still open; the library may already have rolled it back itself.
void rollback_quietly(sqlite3* db) noexcept {
  if (db != nullptr && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace

Transaction::Transaction(Connection& conn, Behavior behavior) : conn_(conn) {
  // BEGIN inside an open transaction fails. The constructor then throws, so the destructor doesn't
  // run and the outer transaction stays untouched.
  conn_.execute_batch(begin_sql(behavior));
}

Transaction::~Transaction() {
  if (!finished_) rollback_quietly(conn_.handle());
}

void Transaction::ensure_open() const {
  if (finished_) throw SqliteError(ErrorKind::Misuse, "transaction already finished");
}

void Transaction::commit() {
  ensure_open();
  finished_ = true;
  try {
    conn_.execute_batch("COMMIT");
  } catch (const SqliteError&) {
    // The error was captured before the rollback replaces the connection's message.
    rollback_quietly(conn_.handle());
    throw;
  }
}

void Transaction::rollback() {
  ensure_open();
  // SQLite may have ended the transaction itself after an earlier error; a ROLLBACK would then
  // fail, so it is skipped.
  if (!conn_.is_autocommit()) conn_.execute_batch("ROLLBACK");  // on failure the destructor retries
  finished_ = true;
}

Savepoint::Savepoint(Connection& conn, std::string_view name) : conn_(conn), name_(name) {
  conn_.execute_batch("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (!finished_) roll_back_quietly();
}

void Savepoint::roll_back_quietly() noexcept {
  sqlite3* db = conn_.handle();
  if (db == nullptr || sqlite3_get_autocommit(db) != 0) return;  // already ended by the library
  const std::string rollback = "ROLLBACK TO " + name_;
  const std::string release = "RELEASE " + name_;
  // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE then removes it,
  // which ends the transaction if this savepoint opened it.
  sqlite3_exec(db, rollback.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, release.c_str(), nullptr, nullptr, nullptr);
}

void Savepoint::release() {
  if (finished_) throw SqliteError(ErrorKind::Misuse, "savepoint already released");
  finished_ = true;
  try {
    conn_.execute_batch("RELEASE " + name_);
  } catch (const SqliteError&) {
    roll_back_quietly();
    throw;
  }
}

}  // namespace tallow::sqlite

/*
 * Follows Transaction and Savepoint through each way they can end: commit or release, explicit
 * rollback, an exception leaving the scope, a commit that fails, and a rollback done by SQLite
 * itself. The autocommit flag serves as the witness, being true exactly when no transaction is
 * open, and row counts show what was kept. Both types work on the connection they are given, so
 * statements run on that connection in between belong to them.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "sqlite/sqlite.h"
#include "sqlite/test_support.h"

namespace tallow::sqlite {
namespace {

using testing::count_rows;
using testing::error_text;

TEST(Transaction, CommitKeepsAndUnwindRollsBack) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE t(a)");
  {
    Transaction tx(conn);
    conn.execute("INSERT INTO t VALUES (1)");
    EXPECT_FALSE(conn.is_autocommit());
    tx.commit();
  }
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_THROW(
      {
        Transaction tx(conn, Behavior::Immediate);
        conn.execute("INSERT INTO t VALUES (2)");
        throw std::runtime_error("fails half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(count_rows(conn, "t"), 1);

  {
    Transaction tx(conn, Transaction::Behavior::Exclusive);
    conn.execute("INSERT INTO t VALUES (3)");
    tx.rollback();
    EXPECT_EQ(error_text([&] { tx.commit(); }), "transaction already finished");
  }
  EXPECT_EQ(count_rows(conn, "t"), 1);

  // A transaction cannot start inside another one, and the outer one is untouched by the attempt.
  Transaction outer(conn);
  // The constructor throws, so inner is never fully built and its destructor does not run. That
  // matters, because a rollback from it would end the outer transaction.
  EXPECT_EQ(error_text([&] { Transaction inner(conn); }),
            "cannot start a transaction within a transaction");
  EXPECT_FALSE(conn.is_autocommit());
}

TEST(Transaction, FailedCommitRollsBackAndReportsTheCommitError) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch(
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
      "CREATE TABLE child(id INTEGER PRIMARY KEY,"
      " parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  Transaction tx(conn);
  conn.execute("INSERT INTO child(parent_id) VALUES (?1)", 42);  // checked only at COMMIT
  try {
    tx.commit();
    FAIL() << "expected the commit to fail";
  } catch (const SqliteError& e) {
    EXPECT_EQ(std::string(e.what()), "FOREIGN KEY constraint failed");
    EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
  }
  // When a deferred foreign key fails at COMMIT, SQLite leaves the transaction open. The flag is 1
  // only because the failed commit() also rolled back, which removed the child row and allows next
  // to begin while tx is still in scope.
  EXPECT_EQ(sqlite3_get_autocommit(conn.handle()), 1);
  EXPECT_EQ(count_rows(conn, "child"), 0);

  // The connection is usable for the next transaction right away.
  Transaction next(conn);
  conn.execute("INSERT INTO parent(id) VALUES (42)");
  conn.execute("INSERT INTO child(parent_id) VALUES (42)");
  next.commit();
  EXPECT_EQ(count_rows(conn, "child"), 1);
}

TEST(Transaction, DestructorToleratesARollbackTheLibraryAlreadyDid) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE t(a UNIQUE ON CONFLICT ROLLBACK); INSERT INTO t VALUES (1);");
  {
    Transaction tx(conn);
    conn.execute("INSERT INTO t VALUES (2)");
    EXPECT_EQ(error_text([&] { conn.execute("INSERT INTO t VALUES (1)"); }),
              "UNIQUE constraint failed: t.a");
    EXPECT_TRUE(conn.is_autocommit());  // the conflict clause ended the transaction
  }
  // ON CONFLICT ROLLBACK undid the whole transaction, row 2 included, not just the failing insert.
  // When tx left its scope no transaction was open, and a ROLLBACK would have been an error that
  // its destructor must not let out.
  EXPECT_EQ(count_rows(conn, "t"), 1);
}

TEST(Savepoint, ActsAsATransactionOrNestsInsideOne) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE t(a)");
  {
    // Outside a transaction, SAVEPOINT starts one and releasing the outermost savepoint commits
    // it. Inside one, as with inner_sp below, undoing the savepoint removes row 3 only, and row 2
    // waits for the outer commit.
    Savepoint sp(conn, "outer_sp");
    conn.execute("INSERT INTO t VALUES (1)");
    EXPECT_FALSE(conn.is_autocommit());
    sp.release();
  }
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(count_rows(conn, "t"), 1);

  Transaction tx(conn);
  conn.execute("INSERT INTO t VALUES (2)");
  EXPECT_THROW(
      {
        Savepoint sp(conn, "inner_sp");
        conn.execute("INSERT INTO t VALUES (3)");
        throw std::runtime_error("fails half-way");
      },
      std::runtime_error);
  EXPECT_FALSE(conn.is_autocommit());  // the caller's transaction goes on
  tx.commit();
  EXPECT_EQ(count_rows(conn, "t"), 2);
}

TEST(Savepoint, FailedReleaseRollsBackAndLeavesNoTransaction) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch(
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
      "CREATE TABLE child(id INTEGER PRIMARY KEY,"
      " parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  Savepoint sp(conn, "fk_sp");
  conn.execute("INSERT INTO child(parent_id) VALUES (?1)", 42);
  // This release acts as a commit, so the deferred key is checked here. SQLite keeps the savepoint
  // open when that fails, so release() has to roll back as well for autocommit to return.
  EXPECT_EQ(error_text([&] { sp.release(); }), "FOREIGN KEY constraint failed");
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(count_rows(conn, "child"), 0);
}

}  // namespace
}  // namespace tallow::sqlite

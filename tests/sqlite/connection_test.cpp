/*
 * Runs Connection against real SQLite databases, in memory or in a temporary folder, and compares
 * results, error texts and result codes with exact expectations. The in-memory cases cover
 * settings, statement splitting, binding, the query helpers and the statement cache. The file
 * cases put several connections on one database in WAL mode: a reader keeps its snapshot while a
 * writer commits, a second writer waits for the lock, and background checkpoints keep the log
 * short. Those cases depend on the order of reads, commits and waits, so moving a step can change
 * what is tested.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/sqlite.h"
#include "sqlite/test_support.h"

namespace tallow::sqlite {
namespace {

using testing::count_rows;
using testing::error_text;
using testing::TempDir;

// Passing -1 as the new value makes SQLite leave the option as it is and only report it through
// the pointer. The result starts at -1 too, so a call that reports nothing cannot pass for off (0)
// or on (1).
int db_config(Connection& conn, int option) {
  int value = -1;
  EXPECT_EQ(sqlite3_db_config(conn.handle(), option, -1, &value), SQLITE_OK);
  return value;
}

// Reads the option flags first, then provokes the behaviour behind them. It creates the tables
// chain and ft and leaves writable_schema on, so it needs a fresh database and a connection that
// is not used for much afterwards.
void expect_connection_settings(Connection& conn) {
  EXPECT_EQ(db_config(conn, SQLITE_DBCONFIG_DQS_DML), 0);
  EXPECT_EQ(db_config(conn, SQLITE_DBCONFIG_DQS_DDL), 0);
  EXPECT_EQ(db_config(conn, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER), 0);
  EXPECT_EQ(db_config(conn, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION), 0);
  EXPECT_EQ(db_config(conn, SQLITE_DBCONFIG_DEFENSIVE), 1);
  // In milliseconds. SecondWriterWaitsForTheLockInWalMode relies on this being longer than the 8
  // seconds it may spend looking for the sleeping writer.
  EXPECT_EQ(conn.query_row("PRAGMA busy_timeout", [](Statement& r) { return r.get<int64_t>(0); }),
            10000);

  // A double-quoted word is an identifier, never a string literal, in statements and schema.
  EXPECT_EQ(error_text([&] { conn.query_row("SELECT \"x\"", [](Statement&) { return 0; }); }),
            "no such column: x");
  // SQLite resolves the names in a CHECK when the table is created. If the double-quoted word were
  // accepted as a string, this statement would succeed and leave a table behind.
  EXPECT_EQ(error_text([&] { conn.execute_batch("CREATE TABLE dq(a TEXT CHECK (a <> \"zzz\"))"); }),
            "no such column: zzz");

  // Without recursive triggers a trigger does not fire again for its own insert.
  conn.execute_batch(
      "CREATE TABLE chain(n INTEGER);"
      "CREATE TRIGGER chain_next AFTER INSERT ON chain WHEN new.n < 5 "
      "BEGIN INSERT INTO chain VALUES (new.n + 1); END;"
      "INSERT INTO chain VALUES (1);");
  // Inserting 1 fires the trigger, which adds 2, and that nested insert fires nothing more, so two
  // rows result. With recursive triggers the chain would go on to 5 and leave five rows.
  EXPECT_EQ(count_rows(conn, "chain"), 2);

  EXPECT_EQ(error_text([&] {
              conn.execute_batch("SELECT fts3_tokenizer('mine', fts3_tokenizer('simple'))");
            }),
            "fts3tokenize disabled");
  EXPECT_EQ(error_text([&] { conn.execute_batch("SELECT load_extension('/nonexistent/ext')"); }),
            "not authorized");

  // Defensive mode: no SQL can write the schema table or a virtual table's shadow tables.
  conn.execute_batch("PRAGMA writable_schema = ON");
  EXPECT_EQ(error_text([&] {
              conn.execute_batch("UPDATE sqlite_master SET sql = 'x' WHERE name = 'chain'");
            }),
            "table sqlite_master may not be modified");
  // FTS5 keeps its index in ordinary tables named after the virtual one, such as ft_data, which
  // gives the next check a shadow table to write to.
  conn.execute_batch("CREATE VIRTUAL TABLE ft USING fts5(a); INSERT INTO ft VALUES ('x');");
  EXPECT_EQ(error_text([&] { conn.execute_batch("DELETE FROM ft_data"); }),
            "table ft_data may not be modified");
}

// The tail begins right after the semicolon that ends the first statement, so the space before the
// second SELECT belongs to it. A semicolon inside a string literal ends nothing: 'a;b' is read as
// one value and no text is left over.
TEST(Connection, PrepareReportsTheTextAfterTheFirstStatement) {
  Connection conn = Connection::open_in_memory();
  std::string_view tail;
  Statement one = conn.prepare("SELECT 1; SELECT 2", tail);
  EXPECT_EQ(tail, " SELECT 2");
  Statement only = conn.prepare("SELECT 'a;b';", tail);
  EXPECT_EQ(tail, "");
  EXPECT_TRUE(only.is_readonly());
  conn.execute_batch("CREATE TABLE t(a)");
  EXPECT_FALSE(conn.prepare("INSERT INTO t VALUES (1)").is_readonly());
}

TEST(Connection, DeadlineInterruptsALongStatementAndEndsWithItsScope) {
  Connection conn = Connection::open_in_memory();
  // The recursion has no stopping condition, so only the deadline can end this query. Without an
  // interrupt the test would hang instead of failing.
  const char* endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n";
  {
    ScopedDeadline deadline(conn, std::chrono::milliseconds(50));
    EXPECT_EQ(error_text([&] { conn.query_row(endless, [](Statement&) { return 0; }); }),
              "interrupted");
  }
  // The same connection runs a long but finite query once the scope has closed. A deadline that
  // outlived its scope would have time to interrupt these 200,000 steps and turn the result into
  // an error.
  EXPECT_EQ(conn.query_row("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           " WHERE i < 200000) SELECT max(i) FROM n",
                           [](Statement& r) { return r.get<int64_t>(0); }),
            200000);
}

TEST(Connection, SettingsAppliedInMemory) {
  Connection conn = Connection::open_in_memory();
  expect_connection_settings(conn);
}

TEST(Connection, SettingsAppliedToFile) {
  TempDir dir;
  Connection conn = Connection::open(dir.path() / "index.sqlite");
  expect_connection_settings(conn);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "index.sqlite"));
}

TEST(Connection, Fts5WithTrigramTokenizerIsAvailable) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch(
      "CREATE VIRTUAL TABLE docs USING fts5(resource_id UNINDEXED, name, tokenize='trigram');"
      "INSERT INTO docs VALUES ('a', 'quarterly report.pdf'), ('b', 'holiday photos');");
  // The trigram tokenizer matches substrings of three or more characters, even across a word
  // boundary: "rly rep" lies inside "quarterly report.pdf". The inner double quotes make it one
  // phrase for FTS5, so the space is part of what is searched.
  const auto ids = conn.query_map(
      "SELECT resource_id FROM docs WHERE docs MATCH ?1",
      [](Statement& r) { return r.get<std::string>(0); }, "\"rly rep\"");
  EXPECT_EQ(ids, std::vector<std::string>{"a"});
}

TEST(Connection, OpenFailureNamesTheFile) {
  TempDir dir;
  // SQLite creates a missing file but not a missing folder, so the absent parent makes the open
  // fail. The library's own message does not say which file it was; the path at the end is what
  // the caller needs.
  const auto path = dir.path() / "missing" / "index.sqlite";
  try {
    Connection::open(path);
    FAIL() << "expected an error";
  } catch (const SqliteError& e) {
    EXPECT_EQ(std::string(e.what()), "unable to open database file: " + path.string());
    EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    EXPECT_EQ(e.kind(), ErrorKind::Sqlite);
  }
}

TEST(Connection, LibraryErrorsCarryMessageAndExtendedCode) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE u(a INTEGER UNIQUE); INSERT INTO u VALUES (1);");
  try {
    conn.execute("INSERT INTO u VALUES (?1)", 1);
    FAIL() << "expected an error";
  } catch (const SqliteError& e) {
    // In SQLite the primary code is the low byte of the extended one: SQLITE_CONSTRAINT_UNIQUE is
    // 2067, or 8 * 256 + 19, and SQLITE_CONSTRAINT is 19. Callers can test the broad class or the
    // exact cause.
    EXPECT_EQ(std::string(e.what()), "UNIQUE constraint failed: u.a");
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_UNIQUE);
  }
  EXPECT_EQ(error_text([&] { conn.prepare("SELEC 1"); }), "near \"SELEC\": syntax error");
  EXPECT_EQ(describe_result_code(SQLITE_BUSY), "Error code 5: The database file is locked");
}

TEST(Connection, ExecuteBatchRunsStatementsInOrderAndStopsAtFailure) {
  Connection conn = Connection::open_in_memory();
  // Comments, blank space and the empty statement between the two semicolons must be passed over,
  // not reported as errors. The inserts can only be compiled once the CREATE before them has run,
  // so statements have to be prepared one at a time.
  conn.execute_batch(
      "  -- set-up\n"
      "CREATE TABLE t(a);\n INSERT INTO t VALUES (1);; INSERT INTO t VALUES (2); -- trailing\n");
  EXPECT_EQ(count_rows(conn, "t"), 2);
  EXPECT_EQ(error_text([&] {
              conn.execute_batch(
                  "INSERT INTO t VALUES (3); INSERT INTO nope VALUES (4); "
                  "INSERT INTO t VALUES (5);");
            }),
            "no such table: nope");
  // The batch is not wrapped in a transaction: row 3 was inserted before the failure and stays,
  // while row 5 comes after it and is not run. A caller that wants all or nothing has to open a
  // transaction itself.
  EXPECT_EQ(count_rows(conn, "t"), 3);
  conn.execute_batch("");
  conn.execute_batch("   ");
}

TEST(Connection, ExecuteBindsAndReportsMisuse) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE t(a, b)");
  EXPECT_EQ(conn.execute("INSERT INTO t VALUES (?1, ?2)", 1, "x"), 1);
  EXPECT_EQ(conn.last_insert_rowid(), 1);
  // Numbered parameters can repeat, so two values fill both rows: the statement needs 2
  // parameters, not 4, and reports 2 changed rows.
  EXPECT_EQ(conn.execute("INSERT INTO t VALUES (?1, ?2), (?1, ?2)", 2, nullptr), 2);
  EXPECT_EQ(conn.changes(), 2);
  EXPECT_EQ(conn.execute("UPDATE t SET b = ?1 WHERE a = ?2", "y", 2), 2);

  EXPECT_EQ(error_text([&] { conn.execute("INSERT INTO t VALUES (?1, ?2)", 1); }),
            "Wrong number of parameters passed to query. Got 1, needed 2");
  EXPECT_EQ(error_text([&] { conn.execute("INSERT INTO t VALUES (?1, ?2)", 1, 2, 3); }),
            "Wrong number of parameters passed to query. Got 3, needed 2");
  EXPECT_EQ(error_text([&] { conn.execute("SELECT a FROM t"); }),
            "Execute returned results - did you mean to call query?");
  // SQLite integers are signed and 64 bits wide. UINT64_MAX does not fit, and it must be refused
  // here, since a plain cast would store it as -1.
  EXPECT_EQ(error_text([&] { conn.execute("INSERT INTO t VALUES (?1, 0)", UINT64_MAX); }),
            "out of range integral type conversion attempted");
  // One row from the first insert and two from the second; none of the refused calls may have
  // added another.
  EXPECT_EQ(count_rows(conn, "t"), 3);
}

TEST(Connection, BindsEveryParameterTypeFaithfully) {
  Connection conn = Connection::open_in_memory();
  // The column has no declared type, so SQLite applies no conversion on insert and typeof(x) shows
  // the type that was actually bound.
  conn.execute_batch("CREATE TABLE v(x)");
  const std::vector<uint8_t> bytes{0, 1, 255};
  const std::string text("a\0b", 3);
  std::optional<int64_t> none;
  std::optional<std::string> some("s");
  const char* null_text = nullptr;
  conn.execute("INSERT INTO v VALUES (?1), (?2), (?3), (?4), (?5), (?6), (?7), (?8), (?9), (?10)",
               int64_t{-5}, 2.5, std::string_view(""), Blob(bytes), Blob(), text, none, some,
               null_text, true);
  // For numbers, length() counts the characters of the text form: -5 gives 2 and 2.5 gives 3. For
  // text it stops at the first NUL, so "a\0b" reports 1 although all three bytes are stored; the
  // check on rowid 6 reads them back. A NULL has no length and is shown as "-".
  const auto types =
      conn.query_map("SELECT typeof(x), length(x) FROM v ORDER BY rowid", [](Statement& r) {
        const auto length = r.get<std::optional<int64_t>>(1);
        return r.get<std::string>(0) + ":" + (length ? std::to_string(*length) : "-");
      });
  // The empty text and the empty blob stay values of their own type, not NULL.
  EXPECT_EQ(types, (std::vector<std::string>{"integer:2", "real:3", "text:0", "blob:3", "blob:0",
                                             "text:1", "null:-", "text:1", "null:-", "integer:1"}));
  // Text with an embedded NUL keeps all its bytes.
  EXPECT_EQ(conn.query_row("SELECT x FROM v WHERE rowid = 6",
                           [](Statement& r) { return std::string(r.column_bytes(0)); }),
            text);
  EXPECT_EQ(conn.query_row("SELECT x FROM v WHERE rowid = 4",
                           [](Statement& r) { return r.get<std::vector<uint8_t>>(0); }),
            bytes);
}

TEST(Connection, QueryHelpers) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3);");
  const auto get0 = [](Statement& r) { return r.get<int64_t>(0); };
  // Both 2 and 3 match here; query_row returns the first row and does not object to the second, so
  // the ORDER BY decides the answer.
  EXPECT_EQ(conn.query_row("SELECT a FROM t WHERE a > ?1 ORDER BY a", get0, 1), 2);
  EXPECT_EQ(conn.query_row<int>("SELECT a FROM t WHERE a = ?1", get0, 3), 3);
  try {
    conn.query_row("SELECT a FROM t WHERE a > ?1", get0, 9);
    FAIL() << "expected an error";
  } catch (const SqliteError& e) {
    EXPECT_EQ(std::string(e.what()), "Query returned no rows");
    EXPECT_TRUE(e.is_no_rows());
  }
  // The same empty result that makes query_row throw becomes nullopt here.
  EXPECT_EQ(conn.query_optional("SELECT a FROM t WHERE a > ?1", get0, 9), std::nullopt);
  EXPECT_EQ(conn.query_optional("SELECT a FROM t WHERE a > ?1", get0, 2), 3);
  EXPECT_EQ(conn.query_map("SELECT a FROM t WHERE a >= ?1 ORDER BY a", get0, 2),
            (std::vector<int64_t>{2, 3}));
  EXPECT_TRUE(conn.query_map("SELECT a FROM t WHERE a > 9", get0).empty());

  EXPECT_TRUE(conn.table_exists("t"));
  EXPECT_FALSE(conn.table_exists("T2"));
  // The name must be compared as a value. Pasted between quotes in the SQL text, this one would
  // make the condition true and report a table that does not exist.
  EXPECT_FALSE(conn.table_exists("t' OR '1'='1"));
}

TEST(Connection, CachedStatementsAreReusedWithFreshBindings) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'one'), (2, 'two');");
  const char* sql = "SELECT b FROM t WHERE a = ?1";

  Statement& first = conn.prepare_cached(sql);
  first.bind_all(1);
  ASSERT_TRUE(first.step());
  EXPECT_EQ(first.get<std::string>(0), "one");
  // Left in the middle of its rows: handing it out again resets it and clears the binding.
  Statement& again = conn.prepare_cached(std::string("  ") + sql + "\n");
  // Both references point to the same statement, because blank space around the SQL does not make
  // a different cache entry. Asking for the text again therefore disturbs whoever is still reading
  // from the first reference.
  EXPECT_EQ(&again, &first);
  // In SQL, a = NULL is not true for any row, so an unbound ?1 matches nothing. Had the old
  // binding of 1 survived, this step would return a row again.
  EXPECT_FALSE(again.step());  // ?1 is NULL now
  EXPECT_EQ(again.query_row([](Statement& r) { return r.get<std::string>(0); }, 2), "two");

  // An outer iteration survives a flood of other cached statements: a statement in the middle
  // of its rows is never finalized by the cache.
  Statement& outer = conn.prepare_cached("SELECT a FROM t ORDER BY a");
  outer.bind_all();
  ASSERT_TRUE(outer.step());
  for (int i = 0; i < 40; ++i) {
    conn.prepare_cached("SELECT " + std::to_string(i)).query_row([](Statement&) { return 0; });
  }
  // outer is a reference to a statement the cache owns, so finalizing it would leave the reference
  // dangling. Reading 1, then 2, then the end shows that the 40 other statements neither replaced
  // the iteration nor reset it.
  EXPECT_EQ(outer.get<int64_t>(0), 1);
  ASSERT_TRUE(outer.step());
  EXPECT_EQ(outer.get<int64_t>(0), 2);
  EXPECT_FALSE(outer.step());
}

// Whether thread `tid` of this process is seen inside a sleep call before `limit` passes.
bool sleeps_within(pid_t tid, std::chrono::milliseconds limit) {
  // On Linux this file starts with the number of the system call the thread is blocked in. While
  // the thread is running it holds a word instead, so reading a number fails and the loop opens
  // the file afresh.
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(path);
    long number = -1;
    if (in >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep)) return true;
    std::this_thread::yield();
  }
  return false;
}

// An existing file opens read-write or read-only, whatever its name holds of the URI form's own
// characters; a missing one is not made. A read-only connection writes nothing but its own TEMP
// objects, and in WAL mode a writer commits while it reads.
TEST(Connection, OpenExistingOpensOnlyAFileThatIsThere) {
  TempDir dir;
  // In a URI, "?" starts the query, "#" starts the fragment and "%41" stands for "A". Unless they
  // are escaped, the open would look for a different file from the one created here.
  const auto path = dir.path() / "a?b#c%41 d.sqlite";
  Connection writer = Connection::open(path);
  writer.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1);");
  EXPECT_EQ(writer.file_path(), path);
  EXPECT_EQ(Connection::open_in_memory().file_path(), std::filesystem::path());

  Connection same = Connection::open_existing(path, Connection::Access::ReadWrite);
  EXPECT_EQ(same.file_path(), path);
  same.execute("INSERT INTO t VALUES (2)");

  Connection reader = Connection::open_existing(path, Connection::Access::ReadOnly);
  EXPECT_EQ(reader.file_path(), path);
  EXPECT_EQ(error_text([&] { reader.execute("INSERT INTO t VALUES (3)"); }),
            "attempt to write a readonly database");
  reader.execute_batch("CREATE TEMP VIEW v AS SELECT a FROM t; DROP VIEW temp.v;");
  Statement rows = reader.prepare("SELECT a FROM t ORDER BY a");
  ASSERT_TRUE(rows.step());
  writer.execute("INSERT INTO t VALUES (4)");  // while the reader is inside its read
  EXPECT_EQ(rows.get<int64_t>(0), 1);
  // Resetting ends the read and with it the reader's snapshot. Only then can the count include the
  // writer's last row: 1, 2 and 4 make three, as the reader's own insert of 3 was refused.
  rows.reset();
  EXPECT_EQ(count_rows(reader, "t"), 3);

  // Read-write access is tried as well, since that is the mode in which a missing file might be
  // created rather than reported.
  for (const auto access : {Connection::Access::ReadWrite, Connection::Access::ReadOnly}) {
    const auto missing = dir.path() / "missing.sqlite";
    try {
      Connection::open_existing(missing, access);
      ADD_FAILURE() << "opened a missing file";
    } catch (const SqliteError& e) {
      EXPECT_EQ(std::string(e.what()), "unable to open database file: " + missing.string());
      EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

TEST(Connection, SecondWriterWaitsForTheLockInWalMode) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  Connection writer = Connection::open(path);
  writer.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(a);");
  Connection other = Connection::open(path);
  EXPECT_EQ(
      other.query_row("PRAGMA journal_mode", [](Statement& r) { return r.get<std::string>(0); }),
      "wal");

  // Immediate takes the write lock at the start, not at the first write, so the lock is certainly
  // held when the second thread begins.
  Transaction tx(writer, Behavior::Immediate);
  writer.execute("INSERT INTO t VALUES (1)");
  // A reader is not blocked by the open write transaction.
  EXPECT_EQ(count_rows(other, "t"), 0);

  // Atomic because this thread polls it while the other one sets it. The string needs no such
  // care: the second thread alone writes it, and it is read only after join().
  std::atomic<pid_t> second_tid{0};
  std::string failure;
  std::thread second([&] {
    try {
      second_tid = ::gettid();
      other.execute("INSERT INTO t VALUES (2)");  // waits on the busy timeout, not fails
    } catch (const SqliteError& e) {
      failure = e.what();
    }
  });
  while (second_tid == 0) std::this_thread::yield();
  // The lock is released only once the second writer has met it and sleeps in its busy wait.
  EXPECT_TRUE(sleeps_within(second_tid, std::chrono::seconds(8)));
  // The wait before this is an EXPECT and not an ASSERT: returning early would destroy a thread
  // that has not been joined, which terminates the process. Its 8-second limit lies below the
  // 10-second busy timeout, so the second writer should still be waiting when the lock is
  // released.
  tx.commit();
  second.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(count_rows(writer, "t"), 2);
}


// Frames in the write-ahead log now (checkpointed or not): how far the next writer appends from.
int64_t log_frames(Connection& conn) {
  return conn.query_row("PRAGMA wal_checkpoint(PASSIVE)",
                        [](Statement& r) { return r.get<int64_t>(1); });
}

// A file database in WAL mode whose log is checkpointed in the background past 100 pages.
struct BackgroundCheckpointed {
  static constexpr int kPages = 100;
  // The order of these members matters. They are initialized from top to bottom, and the
  // connection needs the path, which needs the folder. They are destroyed in reverse, so the
  // connection closes before its folder is deleted.
  TempDir dir;
  std::filesystem::path path = dir.path() / "index.sqlite";
  Connection conn = [this] {
    Connection c = Connection::open(path);
    c.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(b BLOB);");
    c.checkpoint_in_background(kPages);
    return c;
  }();

  // One commit of about 50 pages.
  void commit_blob() { conn.execute("INSERT INTO t VALUES (randomblob(200000))"); }
};

TEST(BackgroundCheckpoint, KeepsTheLogShortAcrossManyCommits) {
  BackgroundCheckpointed db;
  // Waiting after each commit removes the race between writer and checkpoint. Without it, several
  // commits could pile up before one checkpoint finished, and the limits below would depend on
  // timing.
  for (int i = 0; i < 40; ++i) {
    db.commit_blob();
    db.conn.wait_for_background_checkpoint();
  }
  // 40 commits wrote about 2,000 pages; the log restarted after each checkpoint instead.
  EXPECT_LT(log_frames(db.conn), 3 * BackgroundCheckpointed::kPages);
  // By default a restarted log is overwritten from its beginning and the file is not shortened, so
  // its size tells how long the log once was. With 4,096-byte pages the limit is about 485 frames,
  // against some 8 MB for all 40 commits.
  EXPECT_LT(std::filesystem::file_size(db.path.string() + "-wal"), 2'000'000u);
  EXPECT_EQ(count_rows(db.conn, "t"), 40);
}

TEST(BackgroundCheckpoint, WhatAReaderHeldIsCheckpointedByALaterAsk) {
  BackgroundCheckpointed db;
  Connection reader = Connection::open(db.path);
  {
    Transaction snapshot(reader);
    // The first read fixes the snapshot of a deferred transaction, so it has to come before the
    // commits. The second count, after six of them, must still be 0.
    EXPECT_EQ(count_rows(reader, "t"), 0);
    for (int i = 0; i < 6; ++i) db.commit_blob();
    db.conn.wait_for_background_checkpoint();
    EXPECT_EQ(count_rows(reader, "t"), 0);
  }
  // The reader's snapshot kept the log from restarting; the next commit asks again.
  db.commit_blob();
  db.conn.wait_for_background_checkpoint();
  db.conn.execute("INSERT INTO t VALUES (1)");
  // After a restart, this small insert is written at the front of the log and takes only a few
  // frames. Had the log not restarted, the seven large commits before it would still count, at
  // about 49 pages each, or some 340 frames.
  EXPECT_LT(log_frames(db.conn), 10);
  // Six rows were committed under the snapshot, then one large and one small row after it.
  EXPECT_EQ(count_rows(reader, "t"), 8);
}

TEST(BackgroundCheckpoint, CloseMergesTheLogAndRemovesIt) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  {
    Connection conn = Connection::open(path);
    conn.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(b BLOB);");
    conn.checkpoint_in_background(10);
    // Closed while the checkpoint these commits asked for may still be running.
    for (int i = 0; i < 5; ++i) conn.execute("INSERT INTO t VALUES (randomblob(200000))");
  }
  // SQLite deletes this file when the last connection to the database closes cleanly. Its absence
  // shows that closing left no other connection open, even with a checkpoint possibly under way.
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  Connection again = Connection::open(path);
  EXPECT_EQ(count_rows(again, "t"), 5);
  EXPECT_EQ(again.query_row("PRAGMA integrity_check", [](Statement& r) { return r.get<std::string>(0); }),
            "ok");
}

}  // namespace
}  // namespace tallow::sqlite

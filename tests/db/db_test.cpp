// Opening the index database and sharing it through DbState.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/guarded.h"
#include "base/fs.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/state.h"
#include "support/storage_testing.h"

namespace tallow {
namespace {

using sqlite::Connection;
using testing::query_count;
using testing::query_text;
using testing::read_file;

// Only the id varies and every other column is a fixed filler, so a test can tell one database
// from another by the workspace ids it holds.
void add_workspace(Connection& c, const std::string& id) {
  c.execute(
      "INSERT INTO workspaces (id, name, type, section, manifest_path, created_at, updated_at)"
      " VALUES (?1, 'W', 'personal', 'workspaces', 'm', 't', 't')",
      id);
}

TEST(OpenProfileDatabase, CreatesTheFolderAndACurrentDatabaseWithItsSettings) {
  const base::TempDir dir = base::TempDir::create();
  // Neither "profiles" nor "user-1" exists in the fresh temporary folder, so the open has to
  // create both levels.
  const auto profile = dir.path() / "profiles" / "user-1";
  {
    // The inner scope closes this connection, so the second open below starts from what reached
    // the disk.
    Connection conn = db::open_profile_database(profile);
    EXPECT_TRUE(std::filesystem::is_regular_file(profile / "index.sqlite"));
    EXPECT_EQ(db::read_schema_version(conn), migrations::LATEST_SCHEMA_VERSION);
    // The whole text must match: a UTC time with an optional fraction and a numeric offset.
    // 2030-01-02T03:04:05.25+00:00 passes, while the same time ending in Z does not.
    EXPECT_TRUE(std::regex_match(query_text(conn, "SELECT initialized_at FROM schema_meta"),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
    EXPECT_EQ(query_text(conn, "PRAGMA journal_mode"), "wal");
    // SQLite keeps foreign_keys and synchronous per connection and not in the file, so each open
    // has to set them again. Only the journal mode above is remembered by the database itself.
    EXPECT_EQ(query_count(conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_count(conn, "PRAGMA synchronous"), 1);  // NORMAL
    // The count takes in virtual tables and the shadow tables behind a full-text index, so adding
    // one such index raises it by more than one. Only SQLite's own sqlite_ tables are left out.
    EXPECT_EQ(
        query_count(
            conn,
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
        43);
    // By default SQLite reads an unknown double-quoted word as a string literal, which would let a
    // misspelled column name pass as text. This expects that fallback to be off.
    try {
      conn.execute_batch("SELECT \"word\"");
      // ADD_FAILURE does not return from the test, so the checks after this block still run.
      ADD_FAILURE() << "a double-quoted word was taken as text";
    } catch (const sqlite::SqliteError& e) {
      EXPECT_STREQ(e.what(), "no such column: word");
    }
    add_workspace(conn, "ws-1");
  }
  // A second open changes neither rows nor version.
  Connection again = db::open_profile_database(profile);
  EXPECT_EQ(db::read_schema_version(again), migrations::LATEST_SCHEMA_VERSION);
  // group_concat joins all ids, so a lost row and an extra one would both show in the text.
  EXPECT_EQ(query_text(again, "SELECT group_concat(id) FROM workspaces"), "ws-1");
}

TEST(OpenProfileDatabase, FullTextRowsOfAnOlderLayoutMoveUnderTheirResourcesRowids) {
  const base::TempDir dir = base::TempDir::create();
  // Flattens the index into one line, a colon-joined entry for each row in rowid order. A NULL in
  // any column would make its whole entry NULL, and group_concat would then skip it, so empty
  // columns must be stored as empty text to appear here.
  const auto rows = [](Connection& c) {
    return query_text(c,
                      "SELECT group_concat(row, ' ') FROM (SELECT rowid || ':' || resource_id || "
                      "':' || name || ':' || rel_path || ':' || tags || ':' || description || "
                      "':' || summary || ':' || structured_text AS row FROM resources_fts ORDER "
                      "BY rowid)");
  };
  {
    // Scoped so that the connection is closed before the file is opened again, since the move
    // happens during an open.
    Connection conn = db::open_profile_database(dir.path());
    add_workspace(conn, "ws");
    // The resources get rowids 1 to 3 explicitly, so the expected text can name them. Setting
    // user_version back to 0 at the end marks the file as the older layout.
    conn.execute_batch(R"sql(
INSERT INTO resources (rowid, id, workspace_id, parent_id, kind, resource_kind, name, rel_path,
                       created_at, updated_at, manifest_path) VALUES
  (1, 'a', 'ws', NULL, 'file', 'text', 'a.txt', 'a.txt', 't', 't', 'm'),
  (2, 'b', 'ws', NULL, 'file', 'text', 'b.txt', 'b.txt', 't', 't', 'm'),
  (3, 'c', 'ws', NULL, 'file', 'text', 'c.txt', 'c.txt', 't', 't', 'm');
-- Numbered by the index itself: out of resource order, one resource twice, one row of none.
INSERT INTO resources_fts (rowid, resource_id, name, rel_path, tags, description, summary,
                           structured_text) VALUES
  (10, 'c', 'c.txt', 'c.txt', 'tc', 'dc', 'sc', 'table c'),
  (11, 'a', 'a.txt', 'a.txt', 'ta', 'da', 'sa', 'table a'),
  (12, 'gone', 'g.txt', 'g.txt', '', '', '', ''),
  (13, 'a', 'a-later.txt', '', '', '', '', ''),
  (14, 'b', 'b.txt', 'b.txt', 'tb', 'db', 'sb', '');
PRAGMA user_version = 0;
)sql");
  }
  Connection conn = db::open_profile_database(dir.path());
  // The open that moves the rows also raises the mark from 0 to 1.
  EXPECT_EQ(query_count(conn, "PRAGMA user_version"), 1);
  // Traced by resource: c goes from rowid 10 to 3, a from 11 to 1 and b from 14 to 2. Row 12 names
  // no resource and is dropped, and row 13 is dropped because a already has its entry from row 11.
  // The entry of b ends in a colon because its structured text is empty.
  const std::string keyed =
      "1:a:a.txt:a.txt:ta:da:sa:table a 2:b:b.txt:b.txt:tb:db:sb: 3:c:c.txt:c.txt:tc:dc:sc:table c";
  // This compares the stored columns; the MATCH query below also asks the search index itself,
  // where only a and c contain the word "table".
  EXPECT_EQ(rows(conn), keyed);
  // The index answers under the new rowids.
  EXPECT_EQ(query_text(conn,
                       "SELECT group_concat(r.id, ',') FROM resources_fts f JOIN resources r ON "
                       "r.rowid = f.rowid WHERE resources_fts MATCH 'table'"),
            "a,c");
}

TEST(OpenProfileDatabase, ItsLogIsCheckpointedOutsideTheCommits) {
  const base::TempDir dir = base::TempDir::create();
  Connection conn = db::open_profile_database(dir.path());
  conn.execute_batch("CREATE TABLE scratch(b BLOB);");
  // One commit past the log's threshold of pages, then one small commit after its checkpoint.
  conn.execute("INSERT INTO scratch VALUES (randomblob(?1))",
               std::int64_t{(Connection::kCheckpointPages + 200) * 4096});
  // A writer restarts the log from its beginning only when everything in it has been checkpointed.
  // Without this wait the next commit could be appended behind the large one, and the result would
  // depend on timing.
  conn.wait_for_background_checkpoint();
  // The page count read below then covers this commit alone. Had the large blob still been in the
  // log, the count would be above kCheckpointPages + 200, far over the limit of 50.
  add_workspace(conn, "ws-1");
  // The small commit started the log afresh: the large one was checkpointed.
  EXPECT_LT(conn.query_row("PRAGMA wal_checkpoint(PASSIVE)",
                           [](sqlite::Statement& r) { return r.get<std::int64_t>(1); }),
            50);
}

TEST(OpenProfileDatabase, FolderThatCannotBeCreatedIsAnIoError) {
  const base::TempDir dir = base::TempDir::create();
  // A regular file stands where a parent folder is needed, so creating "profile" beneath it fails
  // with ENOTDIR, which is error 20 on Linux.
  std::ofstream(dir.path() / "file") << "x";
  try {
    db::open_profile_database(dir.path() / "file" / "profile");
    // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
    FAIL() << "expected a failure";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::DbError::Kind::Io);
    EXPECT_STREQ(e.what(), "io error: Not a directory (os error 20)");
  }
}

TEST(OpenProfileDatabase, ADatabaseOfANewerBuildIsRefusedAndLeftAsItWas) {
  const base::TempDir dir = base::TempDir::create();
  {
    Connection conn = db::open_profile_database(dir.path());
    add_workspace(conn, "ws-1");
    // One above the latest known version is the smallest value that counts as newer, so this tests
    // the edge of the comparison.
    conn.execute("UPDATE schema_meta SET version = ?1", migrations::LATEST_SCHEMA_VERSION + 1);
  }
  const auto file = dir.path() / "index.sqlite";
  // Read after the scope above has closed its connection: in WAL mode the last close moves the log
  // into the main file, and an earlier copy could miss the rows just written.
  const std::string before = read_file(file);
  try {
    db::open_profile_database(dir.path());
    FAIL() << "expected a failure";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::DbError::Kind::SchemaVersionMismatch);
    EXPECT_EQ(e.what(), testing::newer_schema_refusal());
  }
  // Comparing all bytes also catches changes a query would not show, such as a rewritten header.
  EXPECT_EQ(read_file(file), before);

  // Also when the newer build left it in another journal mode or without a table this build knows.
  {
    // Opened directly, because open_profile_database would refuse this file. The journal mode is
    // recorded in the file's header, so an open that switched to WAL before checking the version
    // would alter the bytes.
    Connection raw = Connection::open(file);
    raw.execute_batch("PRAGMA journal_mode = DELETE; DROP TABLE cross_space_refs;");
  }
  // A new snapshot is needed because the raw connection has just changed the file.
  const std::string other = read_file(file);
  EXPECT_THROW(db::open_profile_database(dir.path()), db::DbError);
  EXPECT_EQ(read_file(file), other);
}

TEST(OpenProfileDatabase, FileThatIsNoDatabaseIsAnSqliteError) {
  const base::TempDir dir = base::TempDir::create();
  // These bytes lack SQLite's header text, so the first read fails. An empty file would not do,
  // since SQLite accepts that as a new database.
  std::ofstream(dir.path() / "index.sqlite") << std::string(4096, 'x');
  try {
    db::open_profile_database(dir.path());
    FAIL() << "expected a failure";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::DbError::Kind::Sqlite);
    EXPECT_STREQ(e.what(), "sqlite error: file is not a database");
  }
}

// A version row that is there but cannot be read makes the version row's insert fail on its key;
// that happens before the bootstrap, which would have switched the file to WAL first.
TEST(OpenProfileDatabase, ADamagedVersionRowIsRefusedAndTheFileLeftAsItWas) {
  // One way of damaging the version table: a label for the trace, the SQL that does the damage,
  // and the full text of the expected error.
  struct Case {
    const char* name;
    const char* damage;
    const char* error;
  };
  // In the first case the row keeps its id but holds text as its version, so the insert collides
  // on the key. In the second the table has only an id column, so the insert already fails on the
  // column name.
  const Case cases[] = {
      {"version is not an integer", "UPDATE schema_meta SET version = 'abc'",
       "sqlite error: UNIQUE constraint failed: schema_meta.id"},
      {"version column missing",
       "DROP TABLE schema_meta; CREATE TABLE schema_meta (id INTEGER PRIMARY KEY); INSERT INTO "
       "schema_meta VALUES (1);",
       "sqlite error: table schema_meta has no column named version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so the damage of one cannot reach the next.
    const base::TempDir dir = base::TempDir::create();
    const auto file = dir.path() / "index.sqlite";
    {
      Connection conn = db::open_profile_database(dir.path());
      add_workspace(conn, "ws-1");
    }
    {
      Connection raw = Connection::open(file);
      // With the file out of WAL mode, a later switch back to WAL would show both in its bytes and
      // as a -wal file beside it.
      raw.execute_batch("PRAGMA journal_mode = DELETE;");
      raw.execute_batch(c.damage);
    }
    const std::string before = read_file(file);
    try {
      db::open_profile_database(dir.path());
      // ADD_FAILURE lets the loop go on to the remaining case, where FAIL would end the test.
      ADD_FAILURE() << "expected a failure";
    } catch (const db::DbError& e) {
      EXPECT_EQ(e.kind(), db::DbError::Kind::Sqlite);
      EXPECT_STREQ(e.what(), c.error);
    }
    // A plain comparison inside EXPECT_TRUE prints the short message on failure, where EXPECT_EQ
    // would print two whole database files.
    EXPECT_TRUE(read_file(file) == before) << "the file was changed";
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  }
}

TEST(OpenInMemoryDatabase, EachIsAnEmptyCurrentDatabaseOfItsOwn) {
  Connection first = db::open_in_memory_database();
  add_workspace(first, "ws-1");
  // Opened while the first is still alive, so a shared in-memory database would show the first
  // one's row.
  Connection second = db::open_in_memory_database();
  EXPECT_EQ(db::read_schema_version(second), migrations::LATEST_SCHEMA_VERSION);
  EXPECT_EQ(query_count(second, "SELECT COUNT(*) FROM workspaces"), 0);
  EXPECT_EQ(query_count(second, "PRAGMA foreign_keys"), 1);
}

TEST(ReadSchemaVersion, MissingRowIsTheNoRowsError) {
  Connection conn = db::open_in_memory_database();
  conn.execute_batch("DELETE FROM schema_meta");
  try {
    db::read_schema_version(conn);
    // Called directly, the reader throws the SqliteError itself; the tests of
    // open_profile_database see such errors as a DbError with an "sqlite error: " prefix.
    FAIL() << "expected a failure";
  } catch (const sqlite::SqliteError& e) {
    EXPECT_TRUE(e.is_no_rows());
    EXPECT_STREQ(e.what(), "Query returned no rows");
  }
}

TEST(DbState, ReplaceSwapsTheConnectionForEveryHolder) {
  db::DbState state(db::open_in_memory_database());
  // The copy refers to the same guarded connection, so the swap made through state below must be
  // visible through it.
  db::DbState copy = state;
  // The temporary guard lives until the end of this statement, so the lock is free again before
  // the swap.
  add_workspace(*state.lock(), "old");

  Connection next = db::open_in_memory_database();
  add_workspace(next, "new");
  db::replace_db_connection(state, std::move(next));

  auto conn = copy.lock();
  EXPECT_EQ(query_text(*conn, "SELECT group_concat(id) FROM workspaces"), "new");
}

TEST(DbState, PoisonedLockRefusesTheSwapAndKeepsTheHeldConnection) {
  db::DbState state(db::open_in_memory_database());
  add_workspace(*state.lock(), "kept");
  try {
    auto conn = state.lock();
    // Thrown while conn still holds the lock, so the guard is destroyed by unwinding. The handler
    // then settles the lock as one left by a panic, after which it must count as poisoned.
    throw std::logic_error("a task failed inside");
  } catch (const std::logic_error&) {
    app::settle_suspect_locks(/*panicked=*/true);
  }
  // An assertion that stops the test, because the refusals below mean nothing unless the lock is
  // poisoned.
  ASSERT_TRUE(state.is_poisoned());
  try {
    db::replace_db_connection(state, db::open_in_memory_database());
    FAIL() << "expected a failure";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::DbError::Kind::Io);
    EXPECT_STREQ(e.what(), "io error: db lock poisoned");
  }
  EXPECT_THROW(state.lock(), app::PoisonError);
}

TEST(DbState, RowChangesAdvanceTheGenerationExceptTheOperationLog) {
  db::DbState state(db::open_in_memory_database());
  const std::uint64_t start = state.catalog_generation();
  {
    auto conn = state.lock();
    // A row written to meta_operations must leave the generation alone, while the workspace row
    // added next must advance it.
    conn->execute(
        "INSERT INTO meta_operations (workspace_id, operation_kind, created_at) VALUES ('w', "
        "'filter', 'now')");
  }
  EXPECT_EQ(state.catalog_generation(), start);
  add_workspace(*state.lock(), "w");
  const std::uint64_t after_write = state.catalog_generation();
  // Only growth is checked, because how far one write moves the counter is not part of the rule.
  EXPECT_GT(after_write, start);
  EXPECT_EQ(state.connection_epoch(), 0u);

  // A swap moves both counters, and the new connection is watched, the old one no longer.
  db::replace_db_connection(state, db::open_in_memory_database());
  // The epoch counts swaps and not writes: it was still 0 after the two inserts and is 1 after the
  // first replacement.
  EXPECT_EQ(state.connection_epoch(), 1u);
  const std::uint64_t after_swap = state.catalog_generation();
  EXPECT_GT(after_swap, after_write);
  // Declared outside the block so that the replaced connection outlives the guard and can still be
  // written to.
  std::optional<Connection> old;
  {
    auto guard = state.lock();
    // The exchange takes the caller's guard, so it runs under a lock already held, and it hands
    // the old connection back instead of closing it.
    old.emplace(state.exchange_connection(guard, db::open_in_memory_database()));
  }
  // Read after the exchange, so that any step made by the exchange itself is not mistaken for one
  // made by the write to the old connection.
  const std::uint64_t after_second_swap = state.catalog_generation();
  add_workspace(*old, "unwatched");
  EXPECT_EQ(state.catalog_generation(), after_second_swap);
  add_workspace(*state.lock(), "watched");
  EXPECT_GT(state.catalog_generation(), after_second_swap);
}

TEST(DbState, LockDbAnswersThePoisonedLockWithTheCallersPrefix) {
  db::DbState state(db::open_in_memory_database());
  EXPECT_NO_THROW((void)db::lock_db(state));
  try {
    auto conn = state.lock();
    throw std::logic_error("a task failed inside");
  } catch (const std::logic_error&) {
    app::settle_suspect_locks(/*panicked=*/true);
  }
  // The prefix and the lock's own text are joined by a colon: "db lock" gives "db lock: poisoned
  // lock: another task failed inside".
  for (const auto& [prefix, text] :
       {std::pair(db::kDbLockPoisoned,
                  "db lock poisoned: poisoned lock: another task failed inside"),
        std::pair(db::kDbLock, "db lock: poisoned lock: another task failed inside")}) {
    try {
      (void)db::lock_db(state, prefix);
      FAIL() << "expected a failure";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

}  // namespace
}  // namespace tallow

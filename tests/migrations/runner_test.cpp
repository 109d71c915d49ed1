// The migration list, the statement splitter, the runner's transactions and the self-healing
// re-run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/schema.h"
#include "migrations/mod.h"
#include "migrations/tables.h"
#include "support/build_paths.h"
#include "support/storage_testing.h"

namespace tallow {
namespace {

using sqlite::Connection;
using testing::query_count;

// The list's shape, whatever it holds: every version from 1 to the latest in order, a version's
// SQL entry (which creates what a coded entry of the same version fills) before its coded one,
// no name twice, and each entry's body in the file named after its version and name.
TEST(MigrationList, EveryVersionInOrderEachInItsOwnFile) {
  const auto& list = migrations::schema_migrations();
  ASSERT_FALSE(list.empty());
  std::set<std::string_view> names;
  std::int32_t version = 0;
  bool coded_seen = false;  // in the current version
  for (const migrations::SchemaMigration& e : list) {
    SCOPED_TRACE(e.name);
    const bool coded = std::holds_alternative<migrations::CodedMigration>(e.body);
    if (e.version != version) {
      EXPECT_EQ(e.version, version + 1) << "versions in order, none left out";
      version = e.version;
      coded_seen = false;
    } else {
      EXPECT_FALSE(coded_seen) << "an SQL entry after a coded one of the same version";
    }
    coded_seen = coded_seen || coded;
    EXPECT_TRUE(names.insert(e.name).second) << "a name twice";
    const std::string file = fmt::format("V{:03}__{}.cpp", e.version, e.name);
    EXPECT_TRUE(
        std::filesystem::exists(tallow::testing::source_dir() / "src" / "migrations" / file))
        << file;
  }
  EXPECT_EQ(list.front().version, 1);
  EXPECT_EQ(version, migrations::LATEST_SCHEMA_VERSION);
}

TEST(SplitSqlStatements, SplitsAtSemicolonsOutsideCommentsAndTriggerBodies) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* script;
    V expected;
  };
  const Case cases[] = {
      {"two statements", "CREATE TABLE a (x);\n  CREATE TABLE b (y);  ",
       V{"CREATE TABLE a (x);", "CREATE TABLE b (y);"}},
      {"trigger body stays whole",
       "CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET y = 1; DELETE FROM c; END; SELECT 1;",
       V{"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET y = 1; DELETE FROM c; END;",
         "SELECT 1;"}},
      {"keywords in lower case count and come out upper case",
       "create trigger t after insert on a begin select 1; end;",
       V{"create trigger t after insert on a BEGIN select 1; END;"}},
      {"identifiers that merely contain the keywords",
       "SELECT end_row, beginning, weekend FROM a; SELECT _begin; SELECT 2;",
       V{"SELECT end_row, beginning, weekend FROM a;", "SELECT _begin;", "SELECT 2;"}},
      {"END outside a block is plain text", "SELECT 'x' AS end; SELECT 3;",
       V{"SELECT 'x' AS end;", "SELECT 3;"}},
      {"semicolon inside a comment", "-- first; still comment\nSELECT 1; -- tail; too\nSELECT 2;",
       V{"-- first; still comment\nSELECT 1;", "-- tail; too\nSELECT 2;"}},
      {"BEGIN inside a comment is not counted", "-- BEGIN\nSELECT 1; SELECT 2;",
       V{"-- BEGIN\nSELECT 1;", "SELECT 2;"}},
      {"text after the last semicolon", "SELECT 1;\n  SELECT 2  \n", V{"SELECT 1;", "SELECT 2"}},
      {"empty statements", " ; ;\n", V{";", ";"}},
      {"nothing", "  \n\t", V{}},
      // No string literals are known: the stored scripts never hold a ";" inside one.
      {"semicolon inside a string splits", "INSERT INTO a VALUES ('x;y');",
       V{"INSERT INTO a VALUES ('x;", "y');"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(migrations::split_sql_statements(c.script), c.expected) << c.name;
  }
}

TEST(ApplySchemaMigration, SkipsDuplicateColumnsAndExistingObjectsAndReadsCrlfScripts) {
  Connection conn = Connection::open_in_memory();
  const migrations::SchemaMigration entry{
      "test",
      std::string("CREATE TABLE t (a TEXT);\r\n"
                  "ALTER TABLE t ADD COLUMN b TEXT; -- first; time\r\n"
                  "ALTER TABLE t ADD COLUMN b TEXT;\r\n"
                  "CREATE INDEX i ON t (a);\r\n"
                  "CREATE INDEX i ON t (a);\r\n"
                  "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\r\n"
                  "  UPDATE t SET b = 'x' WHERE rowid = NEW.rowid;\r\n"
                  "END;\r\n"),
      1};
  migrations::apply_schema_migration(conn, entry);
  migrations::apply_schema_migration(conn, entry);  // "already exists" for t, i and tr
  conn.execute("INSERT INTO t (a) VALUES ('1')");
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM t WHERE b = 'x'"), 1);
  EXPECT_EQ(
      query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%' || char(13) || '%'"),
      0);

  const migrations::SchemaMigration failing{
      "failing",
      std::string("CREATE TABLE u (a);\nINSERT INTO missing VALUES (1);\nCREATE TABLE v (a);"), 2};
  try {
    migrations::apply_schema_migration(conn, failing);
    FAIL() << "expected a failure";
  } catch (const sqlite::SqliteError& e) {
    EXPECT_STREQ(e.what(), "no such table: missing");
  }
  EXPECT_TRUE(conn.table_exists("u"));   // no transaction of its own: the runner rolls back
  EXPECT_FALSE(conn.table_exists("v"));  // the rest of the entry did not run
}

// A failing entry is rolled back together with its version; the entries before it stay.
TEST(RunSchemaMigrations, FailingEntryRollsBackAndKeepsThePreviousVersion) {
  constexpr std::int32_t kOutbox = 37;  // the entry that creates the enqueue outbox
  Connection conn = Connection::open_in_memory();
  conn.execute_batch(migrations::tables::kSchemaMeta);
  conn.execute("INSERT INTO schema_meta VALUES (1, 0, 'x')");
  migrations::run_schema_migrations(conn, 0, kOutbox - 1);
  // A view in the way of V037's table: the table statement passes (IF NOT EXISTS), its index
  // cannot.
  conn.execute_batch("CREATE VIEW data_table_auto_extraction_enqueue_outbox AS SELECT 1 AS status");
  try {
    db::init_schema(conn);
    FAIL() << "expected a failure";
  } catch (const db::DbError& e) {
    EXPECT_EQ(e.kind(), db::DbError::Kind::Sqlite);
    EXPECT_STREQ(e.what(), "sqlite error: views may not be indexed");
  }
  EXPECT_EQ(db::read_schema_version(conn), kOutbox - 1);
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(query_count(conn,
                        "SELECT COUNT(*) FROM sqlite_master WHERE name ="
                        " 'idx_auto_extraction_enqueue_outbox_due'"),
            0);

  conn.execute_batch("DROP VIEW data_table_auto_extraction_enqueue_outbox");
  db::init_schema(conn);  // resumes at the failed entry
  EXPECT_EQ(db::read_schema_version(conn), migrations::LATEST_SCHEMA_VERSION);
  EXPECT_TRUE(conn.table_exists("data_table_auto_extraction_enqueue_outbox"));
}

// A new database is built in one transaction: a failing entry leaves none of it behind, and the
// next open builds it whole.
TEST(InitSchema, NewDatabaseThatFailsKeepsNothingAndIsBuiltWholeNextTime) {
  base::TempDir tmp = base::TempDir::create("schema-new-");
  const std::filesystem::path file = tmp.path() / "index.db";
  constexpr std::string_view kBlocker = "data_table_auto_extraction_enqueue_outbox";
  Connection conn = Connection::open(file);
  // A view in the way of V037's index, in a file that has no schema yet.
  conn.execute_batch(fmt::format("CREATE VIEW {} AS SELECT 1 AS status", kBlocker));
  try {
    db::init_schema(conn);
    FAIL() << "expected a failure";
  } catch (const db::DbError& e) {
    EXPECT_STREQ(e.what(), "sqlite error: views may not be indexed");
  }
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name <> '" +
                                  std::string(kBlocker) + "'"),
            0);

  conn.execute_batch(fmt::format("DROP VIEW {}", kBlocker));
  db::init_schema(conn);
  EXPECT_EQ(db::read_schema_version(conn), migrations::LATEST_SCHEMA_VERSION);
  EXPECT_TRUE(conn.table_exists(kBlocker));
  EXPECT_FALSE(migrations::find_schema_gap(conn));
  EXPECT_EQ(conn.query_row("PRAGMA journal_mode",
                           [](sqlite::Statement& s) { return s.get<std::string>(0); }),
            "wal");
}

// A template library left in workspaces shows whether the whole chain ran again: V020 moves it.
void add_stray_template_library(Connection& conn) {
  conn.execute(
      "INSERT INTO workspaces (id, name, type, section, manifest_path, created_at, updated_at)"
      " VALUES ('lib-x', 'L', 'template_library', 'workspaces', 'm', 't', 't')");
}
bool chain_ran_again(Connection& conn) {
  return query_count(conn, "SELECT COUNT(*) FROM template_libraries WHERE id = 'lib-x'") == 1;
}

TEST(InitSchema, SelfHealsADatabaseThatClaimsTheLatestVersionButMissesProbedParts) {
  struct Case {
    const char* name;
    const char* damage;
    bool reruns;
    const char* check;  // a query that must count 1 afterwards
  };
  const Case cases[] = {
      {"missing mapping column", "ALTER TABLE data_table_field_mappings DROP COLUMN last_used_at",
       true,
       "SELECT COUNT(*) FROM pragma_table_info('data_table_field_mappings') WHERE name = "
       "'last_used_at'"},
      {"missing run column", "ALTER TABLE data_table_extraction_runs DROP COLUMN commit_journal_id",
       true,
       "SELECT COUNT(*) FROM pragma_table_info('data_table_extraction_runs') WHERE name = "
       "'commit_journal_id'"},
      {"missing resources column",
       "DROP INDEX idx_resources_library; ALTER TABLE resources DROP COLUMN library_id", true,
       "SELECT COUNT(*) FROM pragma_table_info('resources') WHERE name = 'library_id'"},
      {"missing table", "DROP TABLE data_table_commit_journals", true,
       "SELECT COUNT(*) FROM sqlite_master WHERE name = 'data_table_commit_journals'"},
      // The bootstrap recreates it before the probes look, so nothing runs again.
      {"missing bootstrap table", "DROP TABLE file_summaries", false,
       "SELECT COUNT(*) FROM sqlite_master WHERE name = 'file_summaries'"},
      {"healthy", "SELECT 1", false, "SELECT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = db::open_in_memory_database();
    // A mapping of an existing data table (the re-run's V030 sweep would remove an orphan).
    conn.execute(
        "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
        " updated_at, manifest_path) VALUES ('t', 'w', 'file', 'spreadsheet', 't', 't', 't', 't', "
        "'m')");
    conn.execute(
        "INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id,"
        " data_table_field_key, data_table_field_name, source_label) VALUES ('w', 't', 'k', 'n', "
        "'l')");
    conn.execute_batch(c.damage);
    add_stray_template_library(conn);

    db::init_schema(conn);

    EXPECT_EQ(chain_ran_again(conn), c.reruns);
    EXPECT_EQ(query_count(conn, c.check), 1);
    EXPECT_EQ(db::read_schema_version(conn), migrations::LATEST_SCHEMA_VERSION);
    EXPECT_EQ(query_count(
                  conn, "SELECT COUNT(*) FROM data_table_field_mappings WHERE source_label = 'l'"),
              1);
  }
}

TEST(InitSchema, VersionRowMissingOrUnreadable) {
  {
    Connection conn = db::open_in_memory_database();
    conn.execute_batch("DELETE FROM schema_meta");
    add_stray_template_library(conn);
    db::init_schema(conn);
    EXPECT_TRUE(chain_ran_again(conn));
    EXPECT_EQ(db::read_schema_version(conn), migrations::LATEST_SCHEMA_VERSION);
  }
  {
    // Counted as missing, so the insert of a new row fails on the key.
    Connection conn = db::open_in_memory_database();
    conn.execute_batch("UPDATE schema_meta SET version = 'abc'");
    try {
      db::init_schema(conn);
      FAIL() << "expected a failure";
    } catch (const db::DbError& e) {
      EXPECT_STREQ(e.what(), "sqlite error: UNIQUE constraint failed: schema_meta.id");
    }
  }
  {
    constexpr std::int32_t kLatest = migrations::LATEST_SCHEMA_VERSION;
    Connection conn = db::open_in_memory_database();
    conn.execute("UPDATE schema_meta SET version = ?1", kLatest + 1);
    try {
      db::init_schema(conn);
      FAIL() << "expected a failure";
    } catch (const db::DbError& e) {
      EXPECT_EQ(e.kind(), db::DbError::Kind::SchemaVersionMismatch);
      EXPECT_EQ(e.expected_version(), kLatest);
      EXPECT_EQ(e.found_version(), kLatest + 1);
      EXPECT_EQ(e.what(), fmt::format("schema version mismatch: expected {}, found {}", kLatest,
                                      kLatest + 1));
    }
  }
}

TEST(ColumnExists, AnswersFalseForMissingTablesAndColumns) {
  Connection conn = db::open_in_memory_database();
  EXPECT_TRUE(migrations::column_exists(conn, "resources", "deleted_at"));
  EXPECT_FALSE(migrations::column_exists(conn, "resources", "nope"));
  EXPECT_FALSE(migrations::column_exists(conn, "no_such_table", "id"));
  EXPECT_FALSE(migrations::column_exists(conn, "x') UNION SELECT 1 --", "id"));
  EXPECT_FALSE(migrations::find_schema_gap(conn).has_value());
  conn.execute_batch("DROP TABLE meta_operations");
  EXPECT_EQ(migrations::find_schema_gap(conn).value_or(""),
            "自愈探测: 缺表 meta_operations — 触发重跑全套 migration");
}

}  // namespace
}  // namespace tallow

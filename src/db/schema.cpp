#include "db/schema.h"

#include <optional>
#include <string>

#include "base/time.h"
#include "db/error.h"
#include "migrations/mod.h"
#include "migrations/support.h"
#include "migrations/tables.h"
#include "sqlite/transaction.h"

namespace tallow::db {

namespace {

namespace tables = migrations::tables;

constexpr std::string_view kPragmas = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
PRAGMA synchronous = NORMAL;
)sql";

std::optional<std::int32_t> stored_version(sqlite::Connection& conn) {
  try {
    return conn.query_row("SELECT version FROM schema_meta WHERE id = 1",
                          [](sqlite::Statement& s) { return s.get<std::int32_t>(0); });
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

// A new database's version row, at 0 until the first entry has run.
void insert_version_row(sqlite::Connection& conn) {
  conn.execute("INSERT INTO schema_meta (id, version, initialized_at) VALUES (1, 0, ?1)",
               base::now_rfc3339_utc());
}

void run_post_schema_indexes(sqlite::Connection& conn) {
  conn.execute_batch(migrations::POST_SCHEMA_INDEXES);
}

// The database's user version records the layout of the full-text rows: from this value on they
// live under their resources' rowids, which every writer keeps. A database from before is
// rewritten to it once, in one transaction: a failure leaves it as it was.
constexpr std::int64_t kFullTextUnderResourceRowid = 1;

void set_full_text_layout(sqlite::Connection& conn) {
  conn.execute_batch("PRAGMA user_version = " + std::to_string(kFullTextUnderResourceRowid));
}

void key_full_text_rows(sqlite::Connection& conn) {
  const std::int64_t layout = conn.query_row(
      "PRAGMA user_version", [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
  if (layout >= kFullTextUnderResourceRowid) return;
  sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
  migrations::support::key_resources_fts_by_resource_rowid(conn);
  set_full_text_layout(conn);
  tx.commit();
}

// A file with no schema at all is built in one transaction: written once rather than once per
// table and entry, and a failure leaves nothing half-made (the next open starts again from
// nothing). The settings run first, as a journal mode cannot change inside a transaction.
void create_new_schema(sqlite::Connection& conn) {
  conn.execute_batch(kPragmas);
  sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
  conn.execute_batch(schema_bootstrap());
  insert_version_row(conn);
  migrations::run_schema_migrations(conn, 0, migrations::LATEST_SCHEMA_VERSION);
  run_post_schema_indexes(conn);
  set_full_text_layout(conn);  // no rows yet
  tx.commit();
}

}  // namespace

const std::string& schema_bootstrap() {
  static const std::string script = [] {
    std::string s(tables::kSchemaMeta);
    s += tables::resources_table(tables::Form::Current);
    s += tables::resources_fts_table(tables::FtsColumns::WithDescription, /*if_not_exists=*/true);
    s += tables::kPathHistory;
    s += tables::kAiJobs;
    s += tables::kCrossSpaceRefs;
    s += tables::workspaces_table(tables::Form::Current);
    s += tables::kTemplateLibraries;
    s += tables::kTemplateLibrariesNameIndex;
    s += tables::kFileSummaries;
    s += tables::extraction_templates_table(tables::Form::Current);
    s += tables::kExtGeneric;
    s += tables::kEditorCommandHistory;
    s += tables::kResourceMetadata;
    s += tables::kMetaOperations;
    return s;
  }();
  return script;
}

void init_schema(sqlite::Connection& conn) {
  constexpr std::int32_t latest = migrations::LATEST_SCHEMA_VERSION;
  try {
    // What the file holds is read before the bootstrap writes to it (its journal mode, missing
    // tables), so a database that is refused stays exactly as it was: a file that is no readable
    // database, one of a newer build, and one whose version row is there but unreadable (the
    // version row's insert fails on its key).
    if (!conn.table_exists("schema_meta")) {
      create_new_schema(conn);
      return;
    }
    const std::optional<std::int32_t> version = stored_version(conn);
    if (version && *version > latest) throw DbError::schema_version_mismatch(latest, *version);
    if (!version) insert_version_row(conn);

    conn.execute_batch(kPragmas);
    conn.execute_batch(schema_bootstrap());

    if (!version) {
      migrations::run_schema_migrations(conn, 0, latest);
      run_post_schema_indexes(conn);
      key_full_text_rows(conn);
      return;
    }

    std::int32_t start = *version;
    if (start == latest && migrations::find_schema_gap(conn)) {
      // Claims the latest version but misses a table or column: an entry was skipped in the
      // past, so every entry runs again (each is safe to repeat).
      start = 0;
    }
    migrations::run_schema_migrations(conn, start, latest);

    try {
      conn.execute_batch("PRAGMA optimize;");
    } catch (const sqlite::SqliteError&) {
      // Only an optimisation.
    }
    run_post_schema_indexes(conn);
    key_full_text_rows(conn);
  } catch (const sqlite::SqliteError& e) {
    throw DbError::sqlite(e);
  }
}

}  // namespace tallow::db

#pragma once
// The migration list of the index database and the runner that applies it.
//
// Every entry is safe to run again: SQL entries use IF NOT EXISTS, ADD COLUMN (whose "duplicate
// column" failure is skipped), INSERT OR IGNORE and guarded UPDATEs; coded entries check what is
// already there. Each entry runs in its own savepoint together with the update of
// schema_meta.version (a transaction of its own, or nested in the caller's), so a database never
// records a version whose effects were rolled back, and never holds effects without their version.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sqlite/sqlite.h"

namespace tallow::migrations {

// The version every database is brought to and the highest one that opens.
inline constexpr std::int32_t LATEST_SCHEMA_VERSION = 38;

// A migration whose body is code. It runs inside the entry's savepoint and starts no transaction
// of its own; a failure is thrown as sqlite::SqliteError.
using CodedMigration = void (*)(sqlite::Connection&);

struct SchemaMigration {
  std::string_view name;
  std::variant<std::string, CodedMigration> body;  // an SQL script or code
  std::int32_t version;
};

// SCHEMA_MIGRATIONS: sorted by version; versions 19 and 20 have an SQL entry followed by a coded
// one, every other version one entry.
const std::vector<SchemaMigration>& schema_migrations();

// POST_SCHEMA_INDEXES: the late indexes on resources, run after the migrations on every open.
extern const std::string_view POST_SCHEMA_INDEXES;

// Applies every entry with from < version <= to, in list order, each in its own savepoint (body
// and version update; committed at once unless the caller has a transaction open). Throws
// sqlite::SqliteError; the failed entry is rolled back and the version stays at the previous
// entry's.
void run_schema_migrations(sqlite::Connection& conn, std::int32_t from, std::int32_t to);

// Runs one entry's body on the open transaction. SQL statements that fail with "duplicate column"
// or "already exists" are skipped; any other failure is thrown and ends the entry.
void apply_schema_migration(sqlite::Connection& conn, const SchemaMigration& entry);

// Splits a script into statements at ";" outside "--" comments and outside BEGIN ... END blocks
// (keywords matched case-insensitively on word boundaries and written back in upper case). Knows
// no string literals and no CASE ... END: the stored scripts use neither where it would matter.
std::vector<std::string> split_sql_statements(std::string_view script);

// Whether `table` has a column `column`; false also when the query fails.
bool column_exists(sqlite::Connection& conn, std::string_view table, std::string_view column);

// The self-healing probe for a table: present when the count query succeeds and is above 0.
bool table_present(sqlite::Connection& conn, std::string_view table) noexcept;

// The first table or column of the probe lists missing from a database that claims the latest
// version, as the text of the warning naming it; nothing when all are present.
std::optional<std::string> find_schema_gap(sqlite::Connection& conn);

// Rows of a table whose name comes from this code (quoted as an identifier). Throws SqliteError.
std::int64_t count_table_rows(sqlite::Connection& conn, std::string_view table);

}  // namespace tallow::migrations

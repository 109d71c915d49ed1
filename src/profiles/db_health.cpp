/*
 * Fills the health report by counting rows on the connection that DbState currently holds.
 * check_index_database_health takes the DbState lock first, works out which file path to name,
 * then hands the locked connection to collect_db_health_counts and turns a SQLite failure there
 * into a DbError.
 */
#include "profiles/db_health.h"
#include "profiles/storage_setup.h"

#include <filesystem>

#include "app/app.h"
#include "base/error.h"
#include "data_root/data_root.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/state.h"
#include "migrations/mod.h"
#include "profiles/profile_state.h"
#include "sqlite/sqlite.h"

namespace tallow::profiles {

namespace fs = std::filesystem;

// The table names come only from the fixed list of the report.
using migrations::count_table_rows;

DbHealthReport collect_db_health_counts(sqlite::Connection& conn, std::string db_path) {
  // A 0 from this helper can mean an empty table or one that could not be counted.
  auto lenient = [&conn](std::string_view table) -> std::int64_t {
    try {
      return count_table_rows(conn, table);
    } catch (const sqlite::SqliteError&) {
      return 0;
    }
  };
  DbHealthReport r;
  r.workspaces = count_table_rows(conn, "workspaces");
  r.resources = count_table_rows(conn, "resources");
  r.resource_metadata = lenient("resource_metadata");
  r.path_history = count_table_rows(conn, "path_history");
  r.ai_jobs = count_table_rows(conn, "ai_jobs");
  r.cross_space_refs = count_table_rows(conn, "cross_space_refs");
  r.fts_rows = count_table_rows(conn, "resources_fts");
  r.meta_operations = lenient("meta_operations");
  try {
    r.schema_version = db::read_schema_version(conn);
  } catch (const sqlite::SqliteError&) {
    r.schema_version = 0;
  }
  r.db_path = std::move(db_path);
  return r;
}

DbHealthReport check_index_database_health(app::App& app, db::DbState& db) {
  db::DbState::Guard guard = db::lock_db(db);
  // Read while DbState is held: profile changes set ProfileState under the same lock, so the
  // path and the counts describe one database.
  fs::path path;
  // The path is only text for the report; nothing here opens it. A lookup that throws gives way to
  // a less exact one, from profile folder to data root to bare file name, so a missing profile
  // does not cost the caller the counts.
  try {
    path = require_active_profile_dir(app) / db::kProfileDatabaseFileName;
  } catch (const Error&) {
    try {
      path = data_root_of(app.state()) / db::kProfileDatabaseFileName;
    } catch (const Error&) {
      path = db::kProfileDatabaseFileName;
    }
  }
  // Failures of the lenient counts and of the version are absorbed earlier, so a SqliteError
  // caught here comes from a required table.
  try {
    return collect_db_health_counts(*guard, data_root::display_path(path));
  } catch (const sqlite::SqliteError& e) {
    throw db::DbError::sqlite(e);
  }
}

}  // namespace tallow::profiles

#pragma once
// The database health report: schema version, row counts of the core tables and the path of the
// database file, for whichever database DbState holds (the in-memory one when nobody is signed in).
#include <string>

#include "profiles/profile_records.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
}

namespace tallow::profiles {

// The counts in report order; a failing required count throws sqlite::SqliteError. The counts of
// `resource_metadata` and `meta_operations` and the version fall back to 0.
DbHealthReport collect_db_health_counts(sqlite::Connection& conn, std::string db_path);

// The command body. Throws Error ("db lock poisoned: {}", "sqlite error: {}").
DbHealthReport check_index_database_health(app::App& app, db::DbState& db);

}  // namespace tallow::profiles

#pragma once
// Bringing a freshly opened connection's schema up to date before it is handed out.
#include <string_view>

#include "sqlite/sqlite.h"

namespace tallow::db {

// SCHEMA_BOOTSTRAP: the core tables, created when missing in their current form (except what later migrations complete on a
// new database: the recycle-bin columns of resources, the structured_text of the full-text table
// and the template columns of V013 and V016).
const std::string& schema_bootstrap();

// Sets the connection up (WAL, foreign keys, synchronous NORMAL), runs the bootstrap, refuses a database written by a newer build, repairs one that claims the
// latest version but misses probed tables or columns (by running every migration again), brings an
// older one up to date and creates the late indexes. Throws DbError (Sqlite,
// SchemaVersionMismatch). A database whose stored version is above the latest, whose version row is
// there but unreadable, or whose file is no readable database is refused before anything is written
// to it. A file with no schema yet is created in one transaction: on failure nothing of it stays.
void init_schema(sqlite::Connection& conn);

}  // namespace tallow::db

#pragma once
// Opening the index database: a profile's index.sqlite, or the in-memory database that stands in
// while no profile is active. Every connection handed out has double-quoted string literals off,
// a 10 second busy timeout and a schema brought up to date (foreign keys on, synchronous NORMAL,
// WAL journal for a file). Its transactions default to deferred. A file's log is checkpointed in
// the background, never inside a commit (sqlite::Connection::checkpoint_in_background).
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "db/error.h"
#include "sqlite/sqlite.h"

namespace tallow::db {

inline constexpr std::string_view kProfileDatabaseFileName = "index.sqlite";

// Creates the profile folder with its missing parents (Io on failure; a folder that refuses
// writes fails with data_root::unwritable_folder_text), opens or creates index.sqlite in it and
// runs init_schema. Throws DbError; nothing half-open is left behind.
sqlite::Connection open_profile_database(const std::filesystem::path& profile_dir);

// A new, private in-memory database with the complete current schema and no rows. Throws DbError.
sqlite::Connection open_in_memory_database();

// Switches double-quoted string literals off for statements, then for schema definitions, so a
// double-quoted token always names an identifier. Throws SqliteError.
void disable_double_quoted_strings(sqlite::Connection& conn);

// "SELECT version FROM schema_meta WHERE id = 1". Throws SqliteError ("Query returned no rows"
// without the row).
std::int32_t read_schema_version(sqlite::Connection& conn);

}  // namespace tallow::db

/*
 * Builds the DbErrors: the message text first, then the result code or versions that the accessors
 * give back.
 */
#include "db/error.h"

#include <fmt/format.h>

namespace tallow::db {

DbError DbError::sqlite(const sqlite::SqliteError& cause) {
  DbError e(Kind::Sqlite, fmt::format("sqlite error: {}", cause.text()));
  e.sqlite_extended_code_ = cause.extended_code();
  return e;
}

DbError DbError::io(const std::string& message) {
  return DbError(Kind::Io, fmt::format("io error: {}", message));
}

DbError DbError::schema_version_mismatch(std::int32_t expected, std::int32_t found) {
  DbError e(Kind::SchemaVersionMismatch,
            fmt::format("schema version mismatch: expected {}, found {}", expected, found));
  e.expected_ = expected;
  e.found_ = found;
  return e;
}

// Shares Kind::Io with io but adds no prefix, so only the text tells the two apart.
DbError DbError::unwritable_folder(const std::string& text) { return DbError(Kind::Io, text); }

}  // namespace tallow::db

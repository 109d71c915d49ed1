#pragma once
// The error of the database layer. Its text is what callers show after their own prefix
// ("sqlite error: {}", "sqlite: {}"), so each kind renders exactly as users of the database
// have always seen it: the library's own message for a failed call, fixed texts for the rest.
#include <cstdint>
#include <string>

#include "base/error.h"

struct sqlite3;

namespace tallow::sqlite {

enum class ErrorKind {
  Sqlite,                   // a call into the library failed; code() and extended_code() are set
  NoRows,                   // "Query returned no rows"
  InvalidColumnIndex,       // "Invalid column index: {i}"
  InvalidColumnType,        // "Invalid column type {type} at index: {i}, name: {name}"
  IntegralValueOutOfRange,  // "Integer {v} out of range at index {i}"
  FromSqlConversion,        // "Conversion error from type {type} at index: {i}, {cause}"
  InvalidParameterCount,    // "Wrong number of parameters passed to query. Got {}, needed {}"
  ExecuteReturnedResults,   // "Execute returned results - did you mean to call query?"
  ToSqlConversion,  // a value that cannot be stored (an unsigned above the 64-bit signed range)
  Misuse,           // this layer used out of order (reading without a row, committing twice)
  InvalidQuery,     // "Query is not read-only": a query the caller refuses to build or read
};

class SqliteError : public tallow::Error {
 public:
  // A library failure with its (extended) result code and display text.
  SqliteError(int extended_code, const std::string& text);
  SqliteError(ErrorKind kind, const std::string& text);

  ErrorKind kind() const noexcept { return kind_; }
  // The primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...); 0 unless kind() is Sqlite.
  int code() const noexcept { return extended_code_ & 0xff; }
  // The extended result code (SQLITE_CONSTRAINT_FOREIGNKEY, ...); 0 unless kind() is Sqlite.
  int extended_code() const noexcept { return extended_code_; }
  bool is_no_rows() const noexcept { return kind_ == ErrorKind::NoRows; }

  // The error of a failed call on `db` that returned `rc`: the connection's current message, or
  // "Error code {rc}: {description}" when there is no connection to ask.
  static SqliteError from_handle(sqlite3* db, int rc);
  static SqliteError no_rows();
  static SqliteError invalid_query();

 private:
  ErrorKind kind_;
  int extended_code_;
};

// "Error code {rc}: {description}", the text of a result code without a connection message.
std::string describe_result_code(int rc);

}  // namespace tallow::sqlite

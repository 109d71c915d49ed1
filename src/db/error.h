#pragma once
// The error of opening and migrating the index database.
#include <cstdint>
#include <string>

#include "base/error.h"
#include "sqlite/error.h"

namespace tallow::db {

class DbError : public Error {
 public:
  enum class Kind { Sqlite, Io, SchemaVersionMismatch };

  // "sqlite error: {}" with the library's message.
  static DbError sqlite(const sqlite::SqliteError& cause);
  // "io error: {}" with a file-system error text or a message.
  static DbError io(const std::string& message);
  // "schema version mismatch: expected {}, found {}".
  static DbError schema_version_mismatch(std::int32_t expected, std::int32_t found);
  // Io with `text` as it is: the data folder refusing writes (data_root::unwritable_folder_text).
  static DbError unwritable_folder(const std::string& text);

  Kind kind() const noexcept { return kind_; }
  // Only for Kind::Sqlite: the library's result codes (0 otherwise).
  int sqlite_code() const noexcept { return sqlite_extended_code_ & 0xff; }
  int sqlite_extended_code() const noexcept { return sqlite_extended_code_; }
  // Only for Kind::SchemaVersionMismatch.
  std::int32_t expected_version() const noexcept { return expected_; }
  std::int32_t found_version() const noexcept { return found_; }

 private:
  DbError(Kind kind, const std::string& text) : Error(text), kind_(kind) {}

  Kind kind_;
  int sqlite_extended_code_ = 0;
  std::int32_t expected_ = 0;
  std::int32_t found_ = 0;
};

}  // namespace tallow::db

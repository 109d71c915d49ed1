/*
 * Runs one prepared statement: parameters are bound, step() advances through the rows, the readers
 * take values from the current row, and reset() makes the statement ready to run again. step() and
 * reset() maintain has_row_, and checked_type() consults it so that no value is read without a
 * row. Library failures become SqliteError through from_handle, while wrong indexes, types and
 * counts are refused here with their own kinds. A Statement holding no handle, such as one moved
 * from, acts as a finished statement without columns or parameters.
 */
#include "sqlite/statement.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "sqlite/utf8.h"

namespace tallow::sqlite {

const char* value_type_name(ValueType type) noexcept {
  switch (type) {
    case ValueType::Null:
      return "Null";
    case ValueType::Integer:
      return "Integer";
    case ValueType::Real:
      return "Real";
    case ValueType::Text:
      return "Text";
    case ValueType::Blob:
      return "Blob";
  }
  return "Null";
}

namespace {

// A null result is meant for from_handle, which then describes the code instead of asking a
// connection.
sqlite3* db_of(sqlite3_stmt* stmt) { return stmt != nullptr ? sqlite3_db_handle(stmt) : nullptr; }

void check_bind(sqlite3_stmt* stmt, int rc) {
  if (rc != SQLITE_OK) throw SqliteError::from_handle(db_of(stmt), rc);
}

// Text and blob parameters are copied: callers pass temporaries freely.
const char* nonnull(const char* data) { return data != nullptr ? data : ""; }

}  // namespace

// The result of sqlite3_finalize is dropped: it repeats the failure of the last run, which step()
// has already thrown.
Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// The row state moves with the handle, so a statement moved in the middle of its rows can still be
// read at its new place.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), has_row_(std::exchange(other.has_row_, false)) {}

// The old handle is finalized before it is overwritten, or it would leak. Without the self test,
// assigning a statement to itself would finalize the handle it is about to keep.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    has_row_ = std::exchange(other.has_row_, false);
  }
  return *this;
}

// ---- parameters ----

int Statement::bind_parameter_count() const noexcept {
  return stmt_ != nullptr ? sqlite3_bind_parameter_count(stmt_) : 0;
}

// reset() leaves bound values in place; this is what sets them back to NULL.
void Statement::clear_bindings() noexcept {
  if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
}

// The reset comes first because the library refuses to bind on a statement that is still running.
// The count is checked before the first bind, so a mismatch leaves earlier bindings untouched.
// Parameters count from 1: the first value goes to index 1.
void Statement::bind_all_texts(std::span<const std::string> values) {
  reset();
  check_parameter_count(values.size());
  int index = 0;
  for (const std::string& v : values) bind_text(++index, v);
}

void Statement::check_parameter_count(size_t given) const {
  // The library reports the largest parameter index, not the number of placeholders: a statement
  // whose only placeholder is ?3 needs 3 values.
  const auto needed = static_cast<size_t>(bind_parameter_count());
  if (given != needed) {
    throw SqliteError(ErrorKind::InvalidParameterCount,
                      fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                  given, needed));
  }
}

void Statement::throw_unsigned_out_of_range() {
  throw SqliteError(ErrorKind::ToSqlConversion, "out of range integral type conversion attempted");
}

void Statement::bind_null(int index) { check_bind(stmt_, sqlite3_bind_null(stmt_, index)); }

void Statement::bind_int64(int index, int64_t value) {
  check_bind(stmt_, sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind_double(int index, double value) {
  check_bind(stmt_, sqlite3_bind_double(stmt_, index, value));
}

void Statement::bind_text(int index, std::string_view value) {
  // A null data pointer would bind NULL instead of the empty text.
  check_bind(stmt_, sqlite3_bind_text64(stmt_, index, nonnull(value.data()), value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_blob(int index, Blob value) {
  if (value.empty()) {
    // sqlite3_bind_blob with no data binds NULL; an empty blob is a zero-length blob.
    check_bind(stmt_, sqlite3_bind_zeroblob(stmt_, index, 0));
    return;
  }
  check_bind(stmt_,
             sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

// ---- running ----

bool Statement::step() {
  if (stmt_ == nullptr) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    has_row_ = true;
    return true;
  }
  // Cleared for the end of the rows and for a failure alike, so a later read throws Misuse instead
  // of touching a row that is gone.
  has_row_ = false;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, while the connection still holds this failure's message.
  // The reset then lets the statement be bound and run again after the throw.
  SqliteError error = SqliteError::from_handle(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  throw error;
}

// Ends the current run and with it the life of any view handed out for its row. The library's
// return value only repeats an earlier step failure, so it is ignored.
void Statement::reset() noexcept {
  has_row_ = false;
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

// True from a returned row until the rows end or reset() is called. The statement cache relies on
// it: evict() and flush() in Connection::State pass over busy statements.
bool Statement::busy() const noexcept { return stmt_ != nullptr && sqlite3_stmt_busy(stmt_) != 0; }

int64_t Statement::raw_execute() {
  if (stmt_ == nullptr) return 0;
  ResetGuard guard(*this);
  // One step is enough, since a statement that returns no rows runs to its end in the first step.
  if (step()) {
    throw SqliteError(ErrorKind::ExecuteReturnedResults,
                      "Execute returned results - did you mean to call query?");
  }
  // Counts the rows of the latest INSERT, UPDATE or DELETE on the connection. Other statements,
  // such as CREATE TABLE, leave the number as it was.
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

// ---- reading ----

int Statement::column_count() const noexcept {
  return stmt_ != nullptr ? sqlite3_column_count(stmt_) : 0;
}

bool Statement::is_readonly() const noexcept {
  return stmt_ == nullptr || sqlite3_stmt_readonly(stmt_) != 0;
}

std::string Statement::column_name(int column) const {
  // Needs no current row, so names can be read before the first step. With 3 columns, 0 to 2 are
  // valid; without a handle the count is 0 and every index is refused.
  if (column < 0 || column >= column_count()) {
    throw SqliteError(ErrorKind::InvalidColumnIndex,
                      fmt::format("Invalid column index: {}", column));
  }
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? std::string(name) : std::string();
}

// The text as prepared, with placeholders rather than bound values, copied so that it outlives the
// handle.
std::string Statement::sql() const {
  const char* text = stmt_ != nullptr ? sqlite3_sql(stmt_) : nullptr;
  return text != nullptr ? std::string(text) : std::string();
}

// The gate in front of every value read: first the index, then the row, then the stored type. The
// type has to be asked before a value is fetched, because a conversion by the library can leave it
// undefined.
ValueType Statement::checked_type(int column) const {
  if (column < 0 || column >= column_count()) {
    throw SqliteError(ErrorKind::InvalidColumnIndex,
                      fmt::format("Invalid column index: {}", column));
  }
  if (!has_row_) {
    throw SqliteError(ErrorKind::Misuse, "no current row: step() has not returned a row");
  }
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ValueType::Integer;
    case SQLITE_FLOAT:
      return ValueType::Real;
    case SQLITE_TEXT:
      return ValueType::Text;
    case SQLITE_BLOB:
      return ValueType::Blob;
    default:
      return ValueType::Null;
  }
}

ValueType Statement::column_type(int column) const { return checked_type(column); }

// Does not convert: NULL and numbers give an empty view, as does an empty text or blob, so use
// column_type() to tell them apart. The view points into the library's memory and ends with the
// next step, reset or finalize.
std::string_view Statement::column_bytes(int column) const {
  const ValueType type = checked_type(column);
  if (type != ValueType::Text && type != ValueType::Blob) return {};
  // Fetch the pointer before the length, as the library asks.
  const void* data = type == ValueType::Text
                         ? static_cast<const void*>(sqlite3_column_text(stmt_, column))
                         : sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

// `column` must have passed checked_type(), since column_name() would otherwise throw its own
// index error instead.
void Statement::throw_invalid_type(int column, ValueType type) const {
  throw SqliteError(ErrorKind::InvalidColumnType,
                    fmt::format("Invalid column type {} at index: {}, name: {}",
                                value_type_name(type), column, column_name(column)));
}

void Statement::throw_out_of_range(int column, int64_t value) {
  throw SqliteError(ErrorKind::IntegralValueOutOfRange,
                    fmt::format("Integer {} out of range at index {}", value, column));
}

// Strict about storage: a REAL 3.0 is refused, not truncated.
int64_t Statement::read_int64(int column) const {
  const ValueType type = checked_type(column);
  if (type != ValueType::Integer) throw_invalid_type(column, type);
  return sqlite3_column_int64(stmt_, column);
}

double Statement::read_double(int column) const {
  const ValueType type = checked_type(column);
  // Integers are widened, and beyond 2^53 they may round: 9007199254740993 reads as
  // 9007199254740992.
  if (type == ValueType::Integer) return static_cast<double>(sqlite3_column_int64(stmt_, column));
  if (type != ValueType::Real) throw_invalid_type(column, type);
  return sqlite3_column_double(stmt_, column);
}

std::string_view Statement::read_text(int column) const {
  return text_of(column, checked_type(column));
}

// `type` must come from checked_type() for the same column and row; nothing here checks the index
// or the row again.
std::string_view Statement::text_of(int column, ValueType type) const {
  if (type != ValueType::Text) throw_invalid_type(column, type);
  // Checked once above: listings read millions of texts. The pointer before the length, as the
  // library asks.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  const std::string_view bytes = data == nullptr || size <= 0
                                     ? std::string_view()
                                     : std::string_view(data, static_cast<size_t>(size));
  // SQLite stores text without validating it, so malformed UTF-8 is caught here and throws before
  // a caller sees the bytes.
  if (auto problem = detail::check_utf8(bytes)) {
    throw SqliteError(ErrorKind::FromSqlConversion,
                      fmt::format("Conversion error from type Text at index: {}, {}", column,
                                  detail::describe_utf8_error(*problem)));
  }
  return bytes;
}

// Returns a copy, which stays valid after the row is gone. An empty blob gives an empty vector,
// while NULL throws.
std::vector<uint8_t> Statement::read_blob(int column) const {
  const ValueType type = checked_type(column);
  if (type != ValueType::Blob) throw_invalid_type(column, type);
  const std::string_view bytes = column_bytes(column);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace tallow::sqlite

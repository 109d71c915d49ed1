#pragma once
// A prepared statement: parameters bound by index (from 1), rows stepped one at a time and
// columns read with typed, checked conversions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sqlite/error.h"

struct sqlite3_stmt;

namespace tallow::sqlite {

// The storage class of a column value; the names are those the conversion errors show.
enum class ValueType { Null, Integer, Real, Text, Blob };
const char* value_type_name(ValueType type) noexcept;

// A blob parameter.
using Blob = std::span<const uint8_t>;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<std::remove_cvref_t<T>>::value;
template <class T>
inline constexpr bool always_false_v = false;
}  // namespace detail

class Statement {
 public:
  Statement() noexcept = default;
  // Takes ownership of a prepared handle (null for SQL without a statement, such as "").
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // ---- parameters ----
  // Binds one value at `index` (1-based): integers and bool as INTEGER, floating point as REAL,
  // anything convertible to std::string_view as TEXT, Blob (or std::vector<uint8_t>) as BLOB,
  // nullptr or an empty std::optional as NULL. A null `const char*` binds NULL.
  template <class T>
  void bind(int index, const T& value);
  // Resets the statement, then binds the values to parameters 1..n; throws
  // "Wrong number of parameters passed to query. Got {n}, needed {count}" when n differs
  // from bind_parameter_count().
  template <class... Args>
  void bind_all(const Args&... args);
  // Like bind_all, for a list of texts known only at run time.
  void bind_all_texts(std::span<const std::string> values);
  int bind_parameter_count() const noexcept;
  void clear_bindings() noexcept;

  // ---- running ----
  // Advances to the next row: true when a row is available, false when the statement is done.
  // A failure resets the statement and throws the library's error.
  bool step();
  // Back to the start (bindings kept). Never fails: a failure was reported by step().
  void reset() noexcept;
  // True while the statement has stepped onto a row and has not been reset or run to its end.
  bool busy() const noexcept;

  // Binds `args`, runs the statement to its end and returns the number of changed rows. A
  // statement that yields a row fails with "Execute returned results - did you mean to call
  // query?".
  template <class... Args>
  int64_t execute(const Args&... args);
  // Runs with the parameters bound so far (bind()), like execute().
  int64_t raw_execute();

  // Binds `args`, steps once and returns map_row(*this); "Query returned no rows" when there is no
  // row. The statement is reset afterwards, also when map_row throws.
  template <class F, class... Args>
  auto query_row(F&& map_row, const Args&... args) -> std::invoke_result_t<F&, Statement&>;
  // Like query_row, but no row gives an empty optional.
  template <class F, class... Args>
  auto query_optional(F&& map_row, const Args&... args)
      -> std::optional<std::invoke_result_t<F&, Statement&>>;
  // Binds `args` and collects map_row(*this) for every row.
  template <class F, class... Args>
  auto query_map(F&& map_row, const Args&... args)
      -> std::vector<std::invoke_result_t<F&, Statement&>>;

  // ---- reading the current row ----
  // Typed read of a column (0-based) of the current row. Supported: every integer type (range
  // checked), bool (INTEGER, non-zero is true), double and float (INTEGER or REAL), std::string
  // (TEXT, valid UTF-8), std::string_view (the same, in place: valid until the next step or
  // reset), std::vector<uint8_t> (BLOB), std::optional of any of these (NULL is empty).
  template <class T>
  T get(int column) const;
  ValueType column_type(int column) const;
  // The raw bytes of a TEXT or BLOB column (empty for other types), valid until the next step.
  std::string_view column_bytes(int column) const;

  int column_count() const noexcept;
  // Whether the statement leaves the database unchanged (sqlite3_stmt_readonly).
  bool is_readonly() const noexcept;
  std::string column_name(int column) const;
  std::string sql() const;
  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  void bind_null(int index);
  void bind_int64(int index, int64_t value);
  void bind_double(int index, double value);
  void bind_text(int index, std::string_view value);
  void bind_blob(int index, Blob value);
  void check_parameter_count(size_t given) const;
  [[noreturn]] static void throw_unsigned_out_of_range();

  ValueType checked_type(int column) const;
  int64_t read_int64(int column) const;
  double read_double(int column) const;
  std::string_view read_text(int column) const;  // TEXT, valid UTF-8, until the next step
  std::string_view text_of(int column, ValueType type) const;  // read_text of a checked type
  std::vector<uint8_t> read_blob(int column) const;
  [[noreturn]] void throw_invalid_type(int column, ValueType type) const;
  [[noreturn]] static void throw_out_of_range(int column, int64_t value);

  sqlite3_stmt* stmt_ = nullptr;
  bool has_row_ = false;
};

// Resets a statement when the scope ends, so a partly read query does not keep its read
// snapshot (and in WAL mode, hold back checkpoints) until the statement is next used.
class ResetGuard {
 public:
  explicit ResetGuard(Statement& stmt) noexcept : stmt_(stmt) {}
  ~ResetGuard() { stmt_.reset(); }
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;

 private:
  Statement& stmt_;
};

// ---- templates ----

template <class T>
void Statement::bind(int index, const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullptr_t>) {
    bind_null(index);
  } else if constexpr (detail::is_optional_v<V>) {
    if (value) {
      bind(index, *value);
    } else {
      bind_null(index);
    }
  } else if constexpr (std::is_same_v<V, bool>) {
    bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<V>) {
    if constexpr (std::is_unsigned_v<V> && sizeof(V) >= sizeof(int64_t)) {
      if (!std::in_range<int64_t>(value)) throw_unsigned_out_of_range();
    }
    bind_int64(index, static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_pointer_v<V> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<V>>, char>) {
    if (value == nullptr) {
      bind_null(index);
    } else {
      bind_text(index, std::string_view(value));
    }
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    bind_text(index, std::string_view(value));
  } else if constexpr (std::is_convertible_v<const V&, Blob>) {
    bind_blob(index, Blob(value));
  } else {
    static_assert(detail::always_false_v<V>, "no SQL binding for this type");
  }
}

template <class... Args>
void Statement::bind_all(const Args&... args) {
  reset();
  check_parameter_count(sizeof...(Args));
  int index = 0;
  (bind(++index, args), ...);
}

template <class... Args>
int64_t Statement::execute(const Args&... args) {
  bind_all(args...);
  return raw_execute();
}

template <class F, class... Args>
auto Statement::query_row(F&& map_row, const Args&... args)
    -> std::invoke_result_t<F&, Statement&> {
  bind_all(args...);
  ResetGuard guard(*this);
  if (!step()) throw SqliteError::no_rows();
  return map_row(*this);
}

template <class F, class... Args>
auto Statement::query_optional(F&& map_row, const Args&... args)
    -> std::optional<std::invoke_result_t<F&, Statement&>> {
  bind_all(args...);
  ResetGuard guard(*this);
  if (!step()) return std::nullopt;
  return map_row(*this);
}

template <class F, class... Args>
auto Statement::query_map(F&& map_row, const Args&... args)
    -> std::vector<std::invoke_result_t<F&, Statement&>> {
  bind_all(args...);
  ResetGuard guard(*this);
  std::vector<std::invoke_result_t<F&, Statement&>> rows;
  while (step()) rows.push_back(map_row(*this));
  return rows;
}

template <class T>
T Statement::get(int column) const {
  using V = std::remove_cvref_t<T>;
  if constexpr (detail::is_optional_v<V>) {
    const ValueType type = checked_type(column);
    if (type == ValueType::Null) return std::nullopt;
    // Texts are most of a listing's optional columns: their type is not asked twice.
    if constexpr (std::is_same_v<typename V::value_type, std::string_view>)
      return text_of(column, type);
    else if constexpr (std::is_same_v<typename V::value_type, std::string>)
      return std::string(text_of(column, type));
    else
      return get<typename V::value_type>(column);
  } else if constexpr (std::is_same_v<V, bool>) {
    return read_int64(column) != 0;
  } else if constexpr (std::is_same_v<V, int64_t>) {
    return read_int64(column);
  } else if constexpr (std::is_integral_v<V>) {
    const int64_t value = read_int64(column);
    if (!std::in_range<V>(value)) throw_out_of_range(column, value);
    return static_cast<V>(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    return static_cast<V>(read_double(column));
  } else if constexpr (std::is_same_v<V, std::string>) {
    return std::string(read_text(column));
  } else if constexpr (std::is_same_v<V, std::string_view>) {
    return read_text(column);
  } else if constexpr (std::is_same_v<V, std::vector<uint8_t>>) {
    return read_blob(column);
  } else {
    static_assert(detail::always_false_v<V>, "no column conversion for this type");
  }
}

}  // namespace tallow::sqlite

/*
 * Screens SQL text, runs it on a caller's connection under an authorizer and writes the result
 * rows as one JSON array. The interface's query and the assistant's query both pass through the
 * same text check, install an authorizer built from a MirrorReadScope, and end in
 * query_sql_rows_as_json, which sets the time and value limits. They differ in scope, in how BLOBs
 * are answered and in the error type. The assistant's path also creates a temporary view before
 * the authorizer is installed and drops it once the authorizer is gone, because the authorizer
 * denies both statements.
 */
#include "data_table/guarded_query.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/unicode.h"
#include "data_table/mirror.h"
#include "db/data_table_names.h"
#include "json/writer.h"
#include "sqlite/identifier.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(DataTableQueryError, "DataTableQueryError",
                          field("code", &DataTableQueryError::code),
                          field("message", &DataTableQueryError::message),
                          field("available_columns", &DataTableQueryError::available_columns))

namespace {

// Matched as plain substrings of the upper-cased, space-normalised text. The trailing space lets
// "CREATED_AT" and the function call "replace(a,b,c)" pass while "replace into" is refused; it
// also means a column "last_update" followed by a space is refused. The entries without a space
// match inside longer words too.
constexpr std::string_view kForbiddenKeywords[] = {
    "DROP ",   "DELETE ", "UPDATE ", "INSERT ", "REPLACE ", "ATTACH ", "DETACH ",
    "PRAGMA ", "VACUUM",  "REINDEX", "ALTER ",  "CREATE ",  "TRIGGER"};

// SQLite's built-in functions that only compute: no extension loading, no tokenizer hooks.
constexpr std::string_view kAllowedFunctions[] = {
    // core scalar
    "abs", "char", "coalesce", "format", "glob", "hex", "ifnull", "iif", "instr", "length", "like",
    "likelihood", "likely", "lower", "ltrim", "max", "min", "nullif", "octet_length", "printf",
    "quote", "random", "randomblob", "replace", "round", "rtrim", "sign", "soundex", "substr",
    "substring", "trim", "typeof", "unhex", "unicode", "unlikely", "upper", "zeroblob", "concat",
    "concat_ws", "sqlite_version",
    // aggregate
    "avg", "count", "group_concat", "string_agg", "sum", "total",
    // window
    "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead",
    "first_value", "last_value", "nth_value",
    // date and time
    "date", "time", "datetime", "julianday", "unixepoch", "strftime", "timediff",
    // math
    "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh",
    "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power", "radians",
    "sin", "sinh", "sqrt", "tan", "tanh", "trunc",
    // JSON
    "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object",
    "json_patch", "json_remove", "json_replace", "json_set", "json_type", "json_valid",
    "json_quote", "json_group_array", "json_group_object", "->", "->>"};

// The rows' keys in byte order, each with the result column whose value it takes (the last of
// a repeated name).
std::vector<std::pair<std::string, int>> key_order(const std::vector<std::string>& names) {
  // For the columns b, a, b the sorted list is (a,1), (b,0), (b,2) and the result is (a,1), (b,2).
  // The sort has to be stable: it keeps equal names in column order, which is what makes the last
  // one win.
  std::vector<std::pair<std::string, int>> keys;
  for (int i = 0; i < static_cast<int>(names.size()); ++i) keys.emplace_back(names[i], i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, int>> unique;
  for (auto& k : keys) {
    if (!unique.empty() && unique.back().first == k.first) {
      unique.back().second = k.second;
    } else {
      unique.push_back(std::move(k));
    }
  }
  return unique;
}

// Appends one column of the current row as a JSON value. The type is read before any text or byte
// accessor is called, because those may convert the value and SQLite leaves the type undefined
// after a conversion.
void append_value(sqlite::Statement& stmt, int column, const std::string& name, BlobResults blobs,
                  std::string& out) {
  sqlite3_stmt* raw = stmt.handle();
  switch (sqlite3_column_type(raw, column)) {
    case SQLITE_NULL:
      out += "null";
      return;
    case SQLITE_INTEGER:
      json::write_int(sqlite3_column_int64(raw, column), out);
      return;
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(raw, column);
      // JSON has no notation for infinity, which SQLite can return, for example for the literal
      // 9e999. The whole query fails rather than answering a changed value.
      if (!std::isfinite(v)) throw Error("SQL 返回了无法 JSON 序列化的 REAL");
      json::write_double(v, out);
      return;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
      // The length is asked for after the text, so it counts the bytes of the UTF-8 form just
      // produced. It also keeps text with embedded NUL bytes whole.
      const int n = sqlite3_column_bytes(raw, column);
      const std::string_view bytes(text != nullptr ? text : "", static_cast<std::size_t>(n));
      // For a TEXT column a null pointer means that the conversion ran out of memory. Without this
      // test the value would be answered as an empty string.
      if (text == nullptr && sqlite3_errcode(sqlite3_db_handle(raw)) == SQLITE_NOMEM) {
        throw Error("读取列失败: out of memory");
      }
      if (base::is_valid_utf8(bytes)) {
        json::write_string(bytes, out);
      } else {
        // SQLite stores TEXT bytes without validating them, so invalid sequences are replaced here
        // to keep the reply valid UTF-8.
        json::write_string(base::to_utf8_lossy(bytes), out);
      }
      return;
    }
    // Only BLOB is left among SQLite's five column types. The upper-case word "BLOB" in the
    // refusal is what classify_query_sql_error looks for, so the two must change together.
    default: {
      const int n = sqlite3_column_bytes(raw, column);
      if (blobs == BlobResults::Reject) {
        throw Error(fmt::format("BLOB 查询结果不受支持（列 {}，{} bytes）", name, n));
      }
      json::write_string(fmt::format("[BLOB {} bytes]", n), out);
    }
  }
}

// SQLite hands names over as the statement wrote them, and its identifiers ignore ASCII case.
bool same_name(std::string_view a, std::string_view b) {
  return base::equals_ignore_ascii_case(a, b);
}

// One of the views the scope may read: the logical view, or a saved view of the table.
bool is_scope_view(const MirrorReadScope& scope, std::string_view name) {
  // The prefix must not be empty for the second test, since every name starts with an empty prefix
  // and the scope would then cover all tables.
  if (scope.logical_view && same_name(name, kLogicalTableName)) return true;
  return !scope.view_prefix.empty() && name.size() >= scope.view_prefix.size() &&
         same_name(name.substr(0, scope.view_prefix.size()), scope.view_prefix);
}

// Lowers the connection's length limit for one scope and puts the previous one back after it.
class ScopedLengthLimit {
 public:
  // sqlite3_limit returns the value it replaces, so one call both sets the new limit and yields
  // the one to restore.
  ScopedLengthLimit(sqlite::Connection& conn, int limit)
      : db_(conn.handle()), previous_(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, limit)) {}
  ~ScopedLengthLimit() { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, previous_); }
  ScopedLengthLimit(const ScopedLengthLimit&) = delete;
  ScopedLengthLimit& operator=(const ScopedLengthLimit&) = delete;

 private:
  // Must stay declared before previous_, whose initialiser already uses it: members are
  // initialised in declaration order.
  sqlite3* db_;
  int previous_;
};

// Characters that the conversions of a printf format ask for: each conversion's width, or its
// precision where that is a count (the repeats of %c, the digits of a number) rather than a cut
// (of the text of %s, %z, %q, %Q and %w), whichever is larger. The format is read as SQLite's
// printf reads it, in the order it takes "*" arguments from `args` and with its int casts, and
// reading stops where its printf stops: at the end, or at a conversion it does not know.
std::uint64_t format_demand(const char* format, int argc, sqlite3_value** args) {
  // Index of the next unread argument. A "*" or a conversion that finds none left reads 0 and does
  // not advance.
  int next = 0;
  const auto int_argument = [&]() -> int {
    // The cast keeps the low 32 bits, so an argument of 4294967301 counts as a width of 5.
    return next < argc ? static_cast<int>(sqlite3_value_int64(args[next++])) : 0;
  };
  const auto skip_argument = [&] { next += next < argc ? 1 : 0; };
  std::uint64_t total = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    char c = *++p;
    if (c == '\0') break;
    std::int64_t width = 0;
    std::int64_t precision = -1;
    bool done = false;
    // Reads flags, width and precision until c holds the conversion character. For "%10.3f" the
    // digits give width 10, the step back lets the loop meet the "." again, precision becomes 3
    // and c ends as "f"; the demand is max(10, 3) = 10. If the text ends first, c is NUL and the
    // switch below returns the total so far.
    do {
      switch (c) {
        case '-':
        case '+':
        case ' ':
        case '#':
        case '!':
        case '0':
        case ',':
          break;
        case 'l':
          c = *++p;
          if (c == 'l') c = *++p;
          done = true;
          break;
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          unsigned digits = static_cast<unsigned>(c - '0');
          while ((c = *++p) >= '0' && c <= '9')
            digits = digits * 10 + static_cast<unsigned>(c - '0');
          // The unsigned digits may wrap on a long number; the mask then keeps the result within 0
          // to 2147483647, so the width is never negative.
          width = digits & 0x7fffffff;
          if (c != '.' && c != 'l') {
            done = true;
          } else {
            --p;
          }
          break;
        }
        case '*': {
          const int given = int_argument();
          // A negative "*" width means left alignment with the same size, so -20 counts as 20. The
          // smallest int has no positive counterpart as an int and counts as 0.
          width =
              given >= 0 ? given : (given >= -2147483647 ? -static_cast<std::int64_t>(given) : 0);
          // Only peeks at the next character: a "." or "l" is left for the loop's own advance,
          // while anything else is consumed here as the conversion.
          if ((c = p[1]) != '.' && c != 'l') {
            c = *++p;
            done = true;
          }
          break;
        }
        case '.':
          c = *++p;
          if (c == '*') {
            const int given = int_argument();
            precision = given >= 0
                            ? given
                            : (given >= -2147483647 ? -static_cast<std::int64_t>(given) : -1);
            c = *++p;
          } else {
            unsigned digits = 0;
            while (c >= '0' && c <= '9') {
              digits = digits * 10 + static_cast<unsigned>(c - '0');
              c = *++p;
            }
            precision = digits & 0x7fffffff;
          }
          if (c == 'l') {
            --p;
          } else {
            done = true;
          }
          break;
        default:
          done = true;
          break;
      }
    } while (!done && (c = *++p) != '\0');

    // The part of the precision that produces characters. "%.500d" asks for 500, "%.500s" for
    // none, and "%8.3f" for 8 because the width is larger.
    std::int64_t counted = 0;
    switch (c) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'p':
      case 'r':
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'c':
        // The argument must be passed over even though its value does not matter, or a later "*"
        // would read the wrong one. With "%d%*d" and the arguments 7, 20, 3, the "*" has to take
        // 20.
        skip_argument();
        counted = std::max<std::int64_t>(precision, 0);
        break;
      case 's':
      case 'z':
      case 'q':
      case 'Q':
      case 'w':
        skip_argument();
        break;
      case '%':
        break;
      case 'n':
        // This conversion prints nothing and takes no argument here, so a width given to it adds
        // nothing.
        width = 0;
        break;
      default:  // unknown, or one of SQLite's internal conversions: its printf ends here
        return total;
    }
    // Each addend is at most 2147483647, and the 64-bit total leaves room for the sum over any
    // format within the value limit.
    total += static_cast<std::uint64_t>(std::max(width, counted));
  }
  return total;
}

// printf or format on a guarded reader: the demand check, then SQLite's own printf, evaluated on
// a private in-memory connection with the same value limit (a connection that replaces a built-in
// function keeps no way to call it).
struct CheckedFormat {
  // The name the function was registered under, for the refusal text. Both registrations share one
  // private connection, which lives until the last of them is destroyed.
  std::string name;
  std::shared_ptr<sqlite::Connection> builtin;
};

// SQLite calls this from C code, which an exception must not pass through, so the whole body sits
// in a try block and failures become SQL errors.
void checked_format(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const auto* fn = static_cast<const CheckedFormat*>(sqlite3_user_data(ctx));
  try {
    if (argc >= 1) {
      const auto* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      // A NULL format has no text to measure and goes on to the built-in function. The arguments
      // after the format are passed on, so index 0 in format_demand is the first value to be
      // formatted.
      if (format != nullptr && format_demand(format, argc - 1, argv + 1) > kQueryValueLimit) {
        const std::string text = fmt::format(fmt::runtime(kFormatTooWide), fn->name);
        sqlite3_result_error(ctx, text.c_str(), static_cast<int>(text.size()));
        return;
      }
    }
    // Three arguments give "SELECT printf(?1,?2,?3)". The text depends only on the argument count,
    // so the cached statement can be used again by later calls, for both names.
    std::string call = "SELECT printf(";
    for (int i = 1; i <= argc; ++i) call += fmt::format("{}?{}", i > 1 ? "," : "", i);
    call += ')';
    sqlite::Statement& stmt = fn->builtin->prepare_cached(call);
    sqlite3_stmt* raw = stmt.handle();
    for (int i = 0; i < argc; ++i) sqlite3_bind_value(raw, i + 1, argv[i]);
    const sqlite::ResetGuard reset(stmt);
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
      // Copies the result into the outer call while the row is still current; the column's value
      // is no longer valid once the statement is reset.
      sqlite3_result_value(ctx, sqlite3_column_value(raw, 0));
    } else {
      sqlite3_result_error(ctx, sqlite3_errmsg(fn->builtin->handle()), -1);
      // Has to follow sqlite3_result_error, which sets the code to SQLITE_ERROR; the specific
      // code, such as the one for a value that is too big, would otherwise be lost.
      sqlite3_result_error_code(ctx, rc);
    }
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, so that SQLite receives its own
    // out-of-memory result.
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

void install_checked_formats(sqlite::Connection& conn) {
  auto builtin = std::make_shared<sqlite::Connection>(sqlite::Connection::open_in_memory());
  sqlite3_limit(builtin->handle(), SQLITE_LIMIT_LENGTH, kQueryValueLimit);
  for (const char* name : {"printf", "format"}) {
    // The function's destructor deletes it, also when the registration fails.
    auto* fn = new CheckedFormat{name, builtin};
    // The count of -1 accepts any number of arguments, as the built-in functions do. The innocuous
    // flag lets views call the function even where the connection does not trust its schema.
    const int rc = sqlite3_create_function_v2(
        conn.handle(), name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, fn,
        &checked_format, nullptr, nullptr, [](void* p) { delete static_cast<CheckedFormat*>(p); });
    if (rc != SQLITE_OK) throw sqlite::SqliteError::from_handle(conn.handle(), rc);
  }
}

}  // namespace

// SQL functions belong to a single connection, so the checked formats are registered again for
// each reader opened here.
sqlite::Connection open_guarded_reader(const std::filesystem::path& path) {
  sqlite::Connection conn =
      sqlite::Connection::open_existing(path, sqlite::Connection::Access::ReadOnly);
  install_checked_formats(conn);
  return conn;
}

// The list is compared exactly with the lower-cased name, so new entries must be written in lower
// case. It also holds "like", "glob", "->" and "->>" because SQLite presents these operators to
// the authorizer as function calls.
bool is_allowed_query_function(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  return std::find(std::begin(kAllowedFunctions), std::end(kAllowedFunctions), lower) !=
         std::end(kAllowedFunctions);
}

sqlite::AuthorizerFn guarded_read_authorizer(MirrorReadScope scope) {
  return [scope = std::move(scope)](int action, const char* arg1, const char* arg2, const char*,
                                    const char* accessor) -> int {
    switch (action) {
      case SQLITE_SELECT:
        return SQLITE_OK;
      case SQLITE_READ: {
        // The mirror's columns, directly or through a view of the scope, and those views.
        const std::string_view table = arg1 != nullptr ? arg1 : "";
        // The accessor names the innermost view a read comes through and is null for a direct
        // read. Both tests are needed: a view outside the scope is refused even when the column it
        // reads belongs to the mirror.
        const bool readable = same_name(table, scope.mirror_table) || is_scope_view(scope, table);
        const bool via = accessor == nullptr || is_scope_view(scope, accessor);
        return readable && via ? SQLITE_OK : SQLITE_DENY;
      }
      case SQLITE_FUNCTION:
        return arg2 != nullptr && is_allowed_query_function(arg2) ? SQLITE_OK : SQLITE_DENY;
      default:
        return SQLITE_DENY;
    }
  };
}

void check_query_sql_safety(std::string_view sql) {
  std::string spaced;
  spaced.reserve(sql.size());
  // Turns each white-space character, Unicode ones included, into a plain space, so that a tab or
  // line break after "DROP" still matches "DROP ". Bytes that do not decode are copied unchanged.
  for (std::size_t pos = 0; pos < sql.size();) {
    const base::Utf8Step step = base::decode_utf8(sql, pos);
    if (step.valid && base::is_white_space(step.code_point)) {
      spaced += ' ';
    } else {
      spaced.append(sql.substr(pos, step.length));
    }
    pos += step.length;
  }
  const std::string upper = base::to_upper(spaced);
  // The first match in list order is reported, not the first in the text: "UPDATE a; DELETE FROM
  // b" is refused for DELETE.
  for (const std::string_view keyword : kForbiddenKeywords) {
    if (upper.find(keyword) != std::string::npos) {
      std::string_view shown = keyword;
      if (shown.ends_with(' ')) shown.remove_suffix(1);
      throw Error("查询 SQL 不允许包含关键词: " + std::string(shown));
    }
  }
  if (upper.find("/*") != std::string::npos || upper.find("--") != std::string::npos) {
    throw Error("查询 SQL 不允许包含注释(防止绕过安全检查)");
  }
}

// In "current_data_table" the match at offset 8 follows an underscore and does not count, while
// "from data_7" matches after a space. The search goes on after such a miss, because a real
// reference may come later. A column called data_date counts as well.
bool is_physical_mirror_reference(std::string_view text) {
  for (std::size_t at = text.find("data_"); at != std::string_view::npos;
       at = text.find("data_", at + 1)) {
    if (at == 0) return true;
    const char before = text[at - 1];
    const bool word = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                      (before >= '0' && before <= '9') || before == '_';
    if (!word) return true;
  }
  return false;
}

std::string query_sql_rows_as_json(sqlite::Connection& conn, std::string_view sql,
                                   BlobResults blobs) {
  // Both limits are in place before the statement is prepared and stay until the last row is
  // written; their destructors lift them on failure too.
  const sqlite::ScopedDeadline deadline(conn, kQueryTimeLimit);
  const ScopedLengthLimit length_limit(conn, kQueryValueLimit);
  sqlite::Statement stmt;
  try {
    stmt = conn.prepare(sql);
  } catch (const sqlite::SqliteError& e) {
    throw Error("SQL 预编译失败: " + e.text());
  }
  // Checked separately from the authorizer, because this function runs under whichever one the
  // caller installed, if any.
  if (!stmt.is_readonly()) throw Error("SQL 预编译失败: only read-only statements are allowed");

  std::vector<std::string> names;
  for (int i = 0; i < stmt.column_count(); ++i) names.push_back(stmt.column_name(i));
  const std::vector<std::pair<std::string, int>> keys = key_order(names);
  // The escaped key and its colon are built once, since they are the same for each row.
  std::vector<std::string> key_texts;
  for (const auto& [key, column] : keys) {
    std::string text;
    json::write_string(key, text);
    text += ':';
    key_texts.push_back(std::move(text));
  }

  try {
    // No values are supplied, so a statement with placeholders fails here with its own message
    // instead of being run.
    stmt.bind_all();
  } catch (const sqlite::SqliteError& e) {
    throw Error("SQL 执行失败: " + e.text());
  }
  sqlite::ResetGuard reset(stmt);
  std::string out = "[";
  bool first_row = true;
  while (true) {
    bool has_row = false;
    try {
      // Running past the time limit or making a value over the length limit appears here as an
      // error of the step, which ends the query without a partial reply.
      has_row = stmt.step();
    } catch (const sqlite::SqliteError& e) {
      throw Error("读取行失败: " + e.text());
    }
    if (!has_row) break;
    if (!first_row) out += ',';
    first_row = false;
    out += '{';
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) out += ',';
      out += key_texts[k];
      append_value(stmt, keys[k].second, keys[k].first, blobs, out);
      // Tested after each value rather than each row, because one row can be huge: with four texts
      // of 16 MiB the quotes and keys push the reply over 64 MiB, and it fails at the fourth.
      if (out.size() > kQueryReplyLimit) throw Error(std::string(kQueryReplyTooLarge));
    }
    out += '}';
  }
  // A query without rows answers "[]".
  out += ']';
  return out;
}

std::string run_mirror_select_query(sqlite::Connection& conn, std::string_view resource_id,
                                    std::string_view sql) {
  const std::string table = db::mirror_table_name(resource_id);
  check_query_sql_safety(sql);
  const std::string upper = base::to_upper(sql);
  // This looks only at the text, ignoring case, to give a clear message early. Naming another
  // table's saved view gets past it, but the authorizer then denies the read because the prefix
  // differs.
  if (upper.find(base::to_upper(table)) == std::string::npos &&
      upper.find("VIEW_") == std::string::npos) {
    throw Error("SQL 必须引用镜像表 " + table + " 或已创建的视图");
  }
  const sqlite::ScopedAuthorizer guard(
      conn, guarded_read_authorizer({table, saved_view_prefix(resource_id), false}));
  return query_sql_rows_as_json(conn, sql, BlobResults::Describe);
}

DataTableQueryError classify_query_sql_error(std::string_view text,
                                             const std::vector<std::string>& available_columns) {
  // The search is case-sensitive: "string or blob too big" does not match "BLOB" and stays
  // SQL_EXECUTION_FAILED. A missing table shares the code of a missing column.
  const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  std::string code = "SQL_EXECUTION_FAILED";
  if (has("no such column") || has("no such table")) {
    code = "UNKNOWN_COLUMN";
  } else if (has("not authorized") || has("prohibited") || has("authorization")) {
    code = "SQL_ACCESS_DENIED";
  } else if (has("BLOB")) {
    code = "UNSUPPORTED_BLOB_RESULT";
  }
  return {std::move(code), std::string(text), available_columns};
}

std::string run_ai_query_on_current_data_table(sqlite::Connection& conn,
                                               std::string_view resource_id, std::string_view sql,
                                               const std::vector<std::string>& available_columns) {
  // Always throws, so the checks below end the call at the first refusal, before the database is
  // touched.
  const auto fail = [&](std::string code, std::string message) {
    throw DataTableQueryFailure({std::move(code), std::move(message), available_columns});
  };
  try {
    check_query_sql_safety(sql);
  } catch (const Error& e) {
    fail("QUERY_SQL_FORBIDDEN", e.text());
  }
  const std::string lower = base::ascii_lower(sql);
  if (lower.find(kLogicalTableName) == std::string::npos) {
    fail("LOGICAL_TABLE_REQUIRED",
         "SQL 必须使用逻辑表 current_data_table，不能手写 data_<resource_id>");
  }
  if (is_physical_mirror_reference(lower)) {
    fail("PHYSICAL_TABLE_FORBIDDEN", "AI 查询不允许引用物理镜像表名，请改用 current_data_table");
  }
  const std::string table = db::mirror_table_name(resource_id);
  try {
    // Removes a view left by an earlier call, which may belong to another mirror. Temporary views
    // live in the connection's own temp database, so they can be created even on a read-only
    // connection.
    conn.execute_batch("DROP VIEW IF EXISTS temp.current_data_table");
    conn.execute_batch("CREATE TEMP VIEW current_data_table AS SELECT * FROM " +
                       sqlite::quote_identifier(table));
  } catch (const sqlite::SqliteError& e) {
    throw DataTableQueryFailure(classify_query_sql_error(e.text(), available_columns));
  }
  std::optional<std::string> rows;
  // A failure is stored instead of thrown, so that the authorizer is lifted and the view dropped
  // before it is reported.
  std::optional<std::string> error;
  {
    // The empty prefix shuts out saved views. The mirror itself has to be in the scope, because
    // reading the temporary view also reads the mirror's columns.
    const sqlite::ScopedAuthorizer guard(conn, guarded_read_authorizer({table, "", true}));
    try {
      rows = query_sql_rows_as_json(conn, sql, BlobResults::Reject);
    } catch (const Error& e) {
      error = e.text();
    }
  }
  try {
    conn.execute_batch("DROP VIEW IF EXISTS temp.current_data_table");
  } catch (const sqlite::SqliteError&) {
    // The next query drops it first; a leftover view reads only this mirror.
  }
  if (error) throw DataTableQueryFailure(classify_query_sql_error(*error, available_columns));
  // Without an error, rows has been set: the try block above fills one or the other.
  return std::move(*rows);
}

std::vector<std::pair<std::string, std::string>> read_mirror_columns(sqlite::Connection& conn,
                                                                     std::string_view table) {
  return conn.query_map("PRAGMA table_info(" + sqlite::quote_identifier(table) + ")",
                        [](sqlite::Statement& s) {
                          return std::pair{s.get<std::string>(1), s.get<std::string>(2)};
                        });
}

}  // namespace tallow::data_table

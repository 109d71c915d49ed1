#pragma once
// The gate for SQL that the interface and the assistant run over a data table's mirror, and the
// runner that turns result rows into JSON. Both ways in screen the text, then run the statement
// under an authorizer that allows reads of the table's own mirror (and of its own saved views and
// the assistant's temporary view "current_data_table") only, no writes of any kind, and functions
// from a list of SQLite's built-in scalar, aggregate, window, date, math and JSON functions; a
// statement still running after 10 seconds is interrupted. Memory is bounded too, since one call
// of printf or randomblob cannot be interrupted: no value may exceed 16 MiB, and one reply stops
// at 64 MiB of JSON. The statements run on a read-only connection of their own, so a long query
// holds up neither the shared connection nor its writes.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

inline constexpr std::chrono::seconds kQueryTimeLimit{10};
// The largest string, BLOB or row a guarded statement may make or read.
inline constexpr int kQueryValueLimit = 16 * 1024 * 1024;
// The largest JSON text one guarded query answers.
inline constexpr std::size_t kQueryReplyLimit = 64 * 1024 * 1024;
inline constexpr std::string_view kQueryReplyTooLarge =
    "查询结果过大（超过 64 MiB），请缩小范围或加 LIMIT";
inline constexpr std::string_view kLogicalTableName = "current_data_table";
// The failure of a printf or format call whose widths and precisions ask for more than
// kQueryValueLimit characters in all ({} is the function's name as called).
inline constexpr std::string_view kFormatTooWide = "{} 的宽度或精度过大（合计超过 16 MiB）";

// The guarded queries' own connection to the database file at `path` (the profile's index
// database, in WAL mode): read-only, so a query that runs until its time limit neither waits for
// the writer nor holds it up. Its printf and format refuse a call whose widths and precisions (of
// the format text and of "*" arguments) ask for more than kQueryValueLimit characters in all with
// kFormatTooWide, before building anything: SQLite builds such a value in one call, which the time
// limit cannot interrupt, only to answer NULL for it. A precision that only cuts a text ("%.5s")
// asks for nothing. Every other call answers as SQLite's own. Throws sqlite::SqliteError.
sqlite::Connection open_guarded_reader(const std::filesystem::path& path);

// The structured failure of the assistant's query; available_columns rides along unchanged so the
// assistant can correct its SQL.
struct DataTableQueryError {
  std::string code;  // QUERY_SQL_FORBIDDEN, LOGICAL_TABLE_REQUIRED, PHYSICAL_TABLE_FORBIDDEN,
                     // UNKNOWN_COLUMN, SQL_ACCESS_DENIED, UNSUPPORTED_BLOB_RESULT,
                     // SQL_EXECUTION_FAILED
  std::string message;
  std::vector<std::string> available_columns;

  bool operator==(const DataTableQueryError&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DataTableQueryError);

// Thrown by the assistant's query; text() is the message.
class DataTableQueryFailure : public Error {
 public:
  explicit DataTableQueryFailure(DataTableQueryError error)
      : Error(error.message), error_(std::move(error)) {}
  const DataTableQueryError& error() const noexcept { return error_; }

 private:
  DataTableQueryError error_;
};

// Refuses write and schema keywords ("查询 SQL 不允许包含关键词: UPDATE") and comment markers
// ("查询 SQL 不允许包含注释(防止绕过安全检查)"), anywhere in the text, string literals included.
// Throws tallow::Error with the refusal.
void check_query_sql_safety(std::string_view sql);

// Whether the (lower-cased) text holds "data_" at the start of a word.
bool is_physical_mirror_reference(std::string_view text);

// How a BLOB result is answered: as the text "[BLOB n bytes]", or as a failure of the query.
enum class BlobResults { Describe, Reject };

// Runs the first statement of `sql` (the rest is ignored) and answers a JSON array with one
// object per row, keys in byte order (of repeated names the later column wins). Runs under
// whatever authorizer the caller installed, with the time limit and the value limit. Throws
// tallow::Error "SQL 预编译失败: …", "SQL 执行失败: …" (placeholders), "读取行失败: …" (a value
// over the limit: "读取行失败: string or blob too big"), "读取列失败: …", "SQL 返回了无法 JSON
// 序列化的 REAL", "BLOB 查询结果不受支持（列 …，n bytes）" or kQueryReplyTooLarge.
std::string query_sql_rows_as_json(sqlite::Connection& conn, std::string_view sql,
                                   BlobResults blobs);

// The interface's query of a data table: screened, required to name the mirror or a saved view,
// run under the authorizer. Throws tallow::Error with the texts above or "SQL 必须引用镜像表 {name}
// 或已创建的视图".
std::string run_mirror_select_query(sqlite::Connection& conn, std::string_view resource_id,
                                    std::string_view sql);

// The assistant's query, written against "current_data_table": a temporary view of that name
// over the mirror exists only for the call. Throws DataTableQueryFailure.
std::string run_ai_query_on_current_data_table(sqlite::Connection& conn,
                                               std::string_view resource_id, std::string_view sql,
                                               const std::vector<std::string>& available_columns);

DataTableQueryError classify_query_sql_error(std::string_view error_text,
                                             const std::vector<std::string>& available_columns);

// (name, declared type) of every column of the mirror table, from PRAGMA table_info. Throws
// sqlite::SqliteError.
std::vector<std::pair<std::string, std::string>> read_mirror_columns(sqlite::Connection& conn,
                                                                     std::string_view table);

// What the guarded SQL of a data table may read.
struct MirrorReadScope {
  std::string mirror_table;   // the one table whose columns may be read
  std::string view_prefix;    // saved views of the table: "view_{id with _}__"; empty: none
  bool logical_view = false;  // the temporary view "current_data_table" too
};
// The authorizer of the guarded SQL: SELECT, reads inside the scope and allowed functions.
sqlite::AuthorizerFn guarded_read_authorizer(MirrorReadScope scope);
// Whether a function name is one the guarded SQL may call (case-insensitive).
bool is_allowed_query_function(std::string_view name);

}  // namespace tallow::data_table

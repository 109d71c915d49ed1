#pragma once
// The source-row index (data_table_file_rows): which sheet rows of a data table came from which
// source file, one row per range that one append took from one file. Every function works inside
// the caller's transaction on the connection it holds, opens none of its own, and throws
// tallow::Error with the texts below; the schema's triggers keep the source audit, the stable
// batches and the row identities in step with every insert, shift and delete.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/sqlite.h"

namespace tallow::data_table {

// One range with all its columns.
struct SourceRange {
  std::string id;
  std::string data_table_resource_id;
  std::string file_resource_id;
  std::string file_name;
  std::int64_t start_row = 0;  // 1-based sheet rows, inclusive
  std::int64_t end_row = 0;
  std::int64_t row_count = 0;
  std::string created_at;

  bool operator==(const SourceRange&) const = default;
};

// One range of a source file, as the file-row deletion reads it.
struct FileRowRange {
  std::string id;
  std::string data_table_resource_id;
  std::int64_t start_row = 0;
  std::int64_t end_row = 0;
};

// Runs `read` on each row of the started statement: a failure while stepping ends the listing and
// a row whose values cannot be read is skipped, as the listings of source files and recognition
// results want.
void for_each_readable_row(sqlite::Statement& stmt,
                           const std::function<void(sqlite::Statement&)>& read);

// "fr_{created_at}_{seconds * 1000 + nanoseconds}".
std::string append_range_id(std::string_view created_at);

// Records the range of one append. Throws `prefix` + the database's text.
void insert_source_range(sqlite::Connection& conn, const SourceRange& range,
                         std::string_view prefix = "记录数据行来源失败: ");

// The distinct source files of the table's ranges. Throws "prepare 来源文件查询失败: …",
// "query 来源文件失败: …" or "读取来源文件失败: …".
std::set<std::string> collect_source_file_ids(sqlite::Connection& conn,
                                              std::string_view data_table_id);

// The file's ranges in one data table (start_row descending) or, without one, in every data
// table (by table, then start_row descending). Rows that cannot be read are skipped. Throws
// "prepare 查询行来源失败: …" or "query 行来源失败: …".
std::vector<FileRowRange> read_file_row_ranges(sqlite::Connection& conn,
                                               std::string_view file_resource_id,
                                               const std::optional<std::string>& data_table_id);

// Every range of the table, by start_row, then id. `prefixes` start the prepare, run and read
// failures.
struct RangeReadTexts {
  std::string_view prepare;
  std::string_view query;
  std::string_view read;
};
std::vector<SourceRange> read_table_source_ranges(sqlite::Connection& conn,
                                                  std::string_view data_table_id,
                                                  const RangeReadTexts& texts);

// Shifts the table's ranges over the deleted sheet rows (each counted once), deletes the ranges
// that lost every row, and leaves the ranges in `keep` alone. Nothing for an empty list. Throws
// "prepare 重排来源行号失败: …", "query 重排来源行号失败: …", "读取来源行号失败: …",
// "清理空来源行范围失败: …" or "更新来源行号失败: …".
void renumber_data_table_file_rows(sqlite::Connection& conn, std::string_view data_table_id,
                                   const std::vector<std::int64_t>& deleted_rows,
                                   const std::set<std::string>& keep);

// Whether removing a file's ranges also invalidates its extraction runs for those tables.
enum class InvalidateRuns { No, Yes };

// Deletes the given ranges, renumbers each table of `deleted_rows_by_table` over its deleted
// rows (the given ranges left alone), then invalidates the file's runs for `invalidate_tables`.
// Throws "删除行来源记录失败: …", or the renumbering's or the invalidation's text.
void remove_file_row_ranges(
    sqlite::Connection& conn, const std::vector<std::string>& range_ids,
    const std::map<std::string, std::vector<std::int64_t>>& deleted_rows_by_table,
    InvalidateRuns invalidate, const std::vector<std::string>& invalidate_tables,
    std::string_view file_resource_id);

}  // namespace tallow::data_table

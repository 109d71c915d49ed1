#pragma once
// The SQLite mirror of a data table: a plain table of the index database holding the workbook's
// data rows, one column per field, rebuilt from the workbook whenever it may be stale and never
// written back. Every function works on the connection its caller holds (with the DbState lock)
// and throws tallow::Error with the texts below.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data_table/meta.h"
#include "data_table/parser.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

// A value bound into the mirror: NULL, INTEGER, REAL or TEXT.
using MirrorValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct MirrorSyncOutcome {
  std::string table_name;
  std::string synced_at;                   // the time the call ended
  std::optional<std::string> skip_reason;  // "mtime 未变,跳过同步" when nothing was rebuilt
  std::int64_t row_count = 0;              // the parser's data rows, or the stored count
  bool rebuilt = false;
};

// The workbook cannot be read as a data table (a damaged file, or one that is no workbook): the
// parser's text, or a writer's refusal. The mirror and its stamp stay as they were.
class UnreadableWorkbook : public Error {
 public:
  using Error::Error;
};

// What every writer of a data table answers, before it changes anything, while the workbook cannot
// be read; the parser's text follows.
inline constexpr std::string_view kUnreadableWorkbookRefusal =
    "数据表文件无法读取，请修复该文件或从备份恢复后再修改数据表: ";

// Whether the unchanged-file test may skip the rebuild.
enum class MirrorRebuild { IfWorkbookChanged, Always };
// Whether the stored meta's fields may define the mirror's columns when they line up with the
// parsed ones (callers that have just written the workbook from those fields).
enum class SidecarColumns { Ignore, Keep };

// Rebuilds the mirror from the workbook unless (IfWorkbookChanged) the workbook's size and content
// hash equal those the mirror was built from (a sync-meta row of an older version, which has no
// hash, never does). The rebuild drops and recreates the table and writes the sync-meta row (last-
// write second, size, hash, row count) in one transaction, a savepoint inside the caller's when
// one is open, so a failure leaves the previous mirror and its stamp. Throws
// "读取文件元数据失败: …", "mtime 转换失败: …", "查询 sync_meta 失败: …", the parser's error (as
// UnreadableWorkbook),
// "开启事务失败: …", "DROP 旧镜像表失败: …", "DUPLICATE_SQL_COLUMN: …", "CREATE 镜像表失败: …",
// "INSERT 失败(行 N): …", "提交镜像事务失败: …" or "更新 sync_meta 失败: …".
MirrorSyncOutcome sync_xlsx_to_sqlite(sqlite::Connection& conn, const std::filesystem::path& path,
                                      std::string_view resource_id, MirrorRebuild rebuild,
                                      SidecarColumns sidecar);

// One appended row: (key, cell text) pairs; a field takes the first pair keyed by its name or
// its semantic path.
using AppendedRow = std::vector<std::pair<std::string, std::string>>;

// Inserts rows that were just appended to the workbook, without a transaction (rows inserted
// before a failure stay; the caller then rebuilds the whole mirror), and updates the sync meta.
// Returns the rows inserted. Throws "检查镜像表是否存在失败: …", "镜像表 {name} 不存在,需全量同步",
// "INSERT 增量行失败(行 N): …", "读取 XLSX 元数据失败: …", "mtime 转换失败: …", the error of
// load_mirror_row_count or "更新 sync_meta 失败: …".
std::uint64_t append_rows_to_mirror(sqlite::Connection& conn, std::string_view resource_id,
                                    const std::vector<MetaField>& fields,
                                    const std::vector<AppendedRow>& rows,
                                    const std::filesystem::path& path);

// Whether the table's mirror has been built. Throws "检查镜像表是否存在失败: …".
bool mirror_exists(sqlite::Connection& conn, std::string_view resource_id);

// The stored row count, 0 without a sync-meta row. Throws "查询 row_count 失败: …".
std::int64_t load_mirror_row_count(sqlite::Connection& conn, std::string_view resource_id);

// A header the workbook writer can lay out: one row, or two rows in which every field either
// spans both rows (no group) or belongs to a contiguous group with a label and a semantic path.
bool has_two_row_group_layout(const DataTableMeta& meta);

// A workbook cell as stored in a mirror column of `field_type` (the full rebuild).
MirrorValue cell_to_mirror_value(const Cell* cell, std::string_view field_type);
// An appended cell text as stored in a mirror column of `field_type`.
MirrorValue cell_text_to_mirror_value(std::string_view text, std::string_view field_type);

// A date-time serial (days since 1899-12-30) as text for a field type: a time of day below 1,
// "%Y-%m-%d %H:%M:%S" for datetime, "%Y-%m-%d" for date, "%H:%M:%S" for time, else
// "%Y-%m-%dT%H:%M:%S"; 0 gives the empty text.
std::string format_serial_date_time(double serial, std::string_view field_type);

}  // namespace tallow::data_table

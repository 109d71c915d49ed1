#pragma once
// The row writers of a data table: the whole-table save and the append. Each changes the stores in
// one order: the workbook (cell by cell through the office tool where it can, otherwise rewritten
// whole in-process), then the meta (and the source-row index), then the mirror. The cores take no
// lock: every caller holds the table's db::DataTableWriterLock (db/data_table_write_lock.h) around them.
// They lock DbState only around their own statements, never while the tool runs or the workbook
// is written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_table/header_footer.h"
#include "data_table/meta.h"
#include "data_table/office_batch.h"
#include "data_table/workbook_writer.h"
#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

struct SaveDataTableRowsParams {
  std::string workspace_id;
  std::string resource_id;
  std::string rel_path;
  std::vector<std::vector<std::string>> rows;  // every data row, cells in field order
};
TALLOW_JSON_DECLARE_RECORD(SaveDataTableRowsParams);

// One named value of an appended row: every value arrives as text, numbers and dates included.
struct AppendFieldEntry {
  std::string field_name;  // a field's name or semantic path
  std::string value;

  bool operator==(const AppendFieldEntry&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(AppendFieldEntry);

// The relPath of an append: the key must be given, and null stands for rows typed by hand, which
// come from no file.
struct NullableRelPath {
  std::optional<std::string> text;

  bool operator==(const NullableRelPath&) const = default;
};

struct AppendDataTableRowsParams {
  std::string workspace_id;
  std::string resource_id;
  NullableRelPath rel_path;
  std::vector<std::vector<AppendFieldEntry>> rows;
  std::optional<std::string> source_file_resource_id;
  std::optional<std::string> source_file_name;
};
TALLOW_JSON_DECLARE_RECORD(AppendDataTableRowsParams);

struct DataTableRowsWriteResult {
  std::string resource_id;
  std::int64_t row_count = 0;  // rows in the mirror after the write
  std::string synced_at;
  std::optional<std::uint32_t> first_new_row;  // appends only; not written when none
};
TALLOW_JSON_DECLARE_RECORD(DataTableRowsWriteResult);

// One entry per field, in field order: names, types, comments (empty when none), visible flags.
std::vector<std::string> collect_meta_field_names(const std::vector<MetaField>& fields);
std::vector<std::string> collect_meta_field_types(const std::vector<MetaField>& fields);
std::vector<std::string> collect_meta_field_comments(const std::vector<MetaField>& fields);
std::vector<bool> collect_meta_field_visibility(const std::vector<MetaField>& fields);

// The footer centre of a table without a stored header and footer.
inline constexpr std::string_view kDefaultFooterCenter = "第 <page/> 页 / 共 <pages/> 页";

// The whole-workbook form of a table: its meta's fields and description, the stored page header
// and footer (or the defaults) and `rows` as the complete data.
DataTableWorkbook workbook_for_rewrite(const DataTableMeta& meta,
                                       const std::optional<DataTableHeaderFooter>& header_footer,
                                       std::vector<std::vector<std::string>> rows);

// The file name a request's relPath ends in. Throws "无效的 rel_path: {rel_path}" when it has
// none, ends in "..", or is not valid UTF-8.
std::string rel_path_file_name(std::string_view rel_path);

// The stored workbook of a data table, from its resources row (its workspace and stored name),
// never from what a request says. Throws `prefix` + the database's text when the row is missing
// or unreadable.
std::filesystem::path locate_data_table_workbook(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 std::string_view resource_id,
                                                 std::string_view prefix);

// Runs the batch through the tool (closing the document before and after), its request file in
// the temporary folder of the profile `profile_dir`, and checks every item. A batch error is
// thrown as `prefix` + "{kind} - {message}", a failed item as `prefix` + "item_error - …", each
// after `on_failure` ran (the forced sync that shows what was written).
void apply_cell_batch(const std::filesystem::path& tool, const std::filesystem::path& profile_dir,
                      const std::filesystem::path& workbook,
                      const std::vector<CellSetCommand>& commands, std::string_view prefix,
                      const std::function<void()>& on_failure);

// The save core: writes `rows` as the table's complete data, stores the new data range and
// rebuilds the mirror. A workbook that is missing or cannot be read is refused before anything is
// written (kUnreadableWorkbookRefusal and the parser's error). Throws "数据表 {id} 无 sidecar JSON,可能不是数据表", the meta
// loader's error, "无效的 rel_path: …", "查询资源所属容器失败: …", "Ploverkit batch 失败: …", the
// writer's, meta store's or sync's error, or "db lock poisoned: …".
DataTableRowsWriteResult save_data_table_rows(const std::filesystem::path& profile_dir,
                                              const db::DbState& db,
                                              const SaveDataTableRowsParams& params);

// The append core: checks every field name first ("第 {n} 行含未知字段名:{names}。数据表表头字段:
// {fields}", nothing written), writes the rows directly below the table's last row, then in one
// transaction stores the new range and, when the source file is named, its source-row range, then
// extends the mirror. Throws the save core's texts, "开启事务失败: …", "记录数据行来源失败: …" or
// "提交事务失败: …".
DataTableRowsWriteResult append_data_table_rows(const std::filesystem::path& profile_dir,
                                                const db::DbState& db,
                                                const AppendDataTableRowsParams& params);

}  // namespace tallow::data_table

#pragma once
// Removing the rows that came from one source file from data tables: by the ranges the
// source-row index recorded, or, for a file without ranges, by matching the file's extracted
// values against the table's rows. Each table is rewritten in-process from every row its workbook
// holds; its meta and its index change then commit together, right after its rewrite, so a later
// table's failure never leaves an earlier table's ranges pointing at moved rows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/state.h"
#include "json/codec.h"

namespace tallow::data_table {

struct DeleteFileRowsResult {
  std::int64_t affected_tables = 0;
  std::int64_t deleted_rows = 0;
};
TALLOW_JSON_DECLARE_RECORD(DeleteFileRowsResult);

// The core of delete_file_data_rows; the caller holds the table's writer lock when a table is
// named, the gate exclusively otherwise. Throws "prepare 查询行来源失败: …", "query 行来源失败: …",
// the meta loader's text, "数据表 {id} 无 sidecar JSON", "查询数据表 rel_path 失败: …", the
// refusal of a workbook that cannot be read (data_table/table_rows.h; it is never rewritten), "重写 XLSX 失败: …",
// "开启来源行号重排事务失败: …", the index's texts, "提交来源行号重排事务失败: …", "同步 SQLite 镜像失败:
// …", the match deletion's texts, or "db lock poisoned: …".
DeleteFileRowsResult delete_file_data_rows(const std::filesystem::path& profile_dir,
                                           const db::DbState& db, std::string_view file_id,
                                           const std::optional<std::string>& data_table_id);

// The data table that the file's recognised extraction document names, which a deletion by
// recognition match rewrites; none without such a document or name. Throws "db lock poisoned: …".
std::optional<std::string> table_named_by_file_extraction(const db::DbState& db,
                                                          std::string_view file_id);

// The text after "\"{name}\":\"" up to the next quote, in the raw document; none without.
std::optional<std::string> find_json_string_field(std::string_view text, std::string_view name);

// The document's "extracted_fields" grouped by "row_index" (an integer, else 0), rows in
// ascending index, pairs in array order; none for text that is not such a document.
using ExtractedRow = std::vector<std::pair<std::string, std::string>>;
std::vector<ExtractedRow> group_extracted_fields_by_row(std::string_view text);

}  // namespace tallow::data_table

#pragma once
// Rebuilding a data table's meta from its workbook, and merging an edited field list with the
// stored fields.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_table/meta.h"
#include "data_table/parser.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

// What a rebuild of the mirror answers (the reply record of the table commands).
struct DataTableSyncResult {
  std::string resource_id;
  std::string file_path;
  std::string table_name;  // the mirror table
  std::int64_t row_count = 0;
  std::string synced_at;
};

// One entry of an edited field list, as far as the merge reads it.
struct FieldDef {
  std::string name;
  std::string type;
  std::optional<std::string> field_id;  // an existing field; none for a new one
  std::optional<std::string> comment;
  bool visible = true;
  std::optional<std::string> group_id;
  std::optional<std::string> group_label;
  std::optional<std::string> semantic_path;
  std::optional<std::uint32_t> header_rowspan;
  std::optional<std::uint32_t> header_colspan;
};

// A fresh meta from a parse: version "1.0", the parse's sheet and rows, one field per column with
// its derived id, the non-data markers, the current time in all three stamps.
DataTableMeta build_data_table_meta_from_parse(const ParsedDataSheet& parsed,
                                               std::string_view resource_id,
                                               std::string_view file_path);
std::vector<MetaField> build_meta_fields_from_parse(const std::vector<ParsedColumn>& columns,
                                                    std::string_view resource_id);
// One parsed column as a visible field without an id.
MetaField meta_field_from_parse(const ParsedColumn& column);

// Parses the workbook and builds its new meta, filling comments the workbook lacks from
// `comments` (by column). Throws the parser's error.
DataTableMeta build_data_table_meta_from_xlsx(const std::filesystem::path& path,
                                              std::string_view resource_id,
                                              const std::vector<std::string>& comments,
                                              const std::optional<std::string>& description,
                                              std::optional<std::uint32_t> header_rows_hint);

// The meta above, stored whole, and the mirror synced (when the workbook changed). Throws the parser's,
// save_data_table_meta's or sync_xlsx_to_sqlite's error unchanged; after a failed sync the new
// meta stays stored.
DataTableSyncResult rebuild_data_table_meta_from_xlsx(
    sqlite::Connection& conn, const std::filesystem::path& path, std::string_view resource_id,
    const std::vector<std::string>& comments, const std::optional<std::string>& description,
    std::optional<std::uint32_t> header_rows_hint);

// The new field list of an edit: known ids keep their group placement, new fields take the
// column of their position. Throws tallow::Error "当前表头为 {n} 行或布局不规则，…",
// "字段保存缺少 fieldId，请刷新数据表后重试", "字段 fieldId 重复: {id}" or
// "字段 fieldId 不存在或已过期: {id}，请刷新后重试"; nothing is changed.
std::vector<MetaField> require_field_ids_present(const DataTableMeta& stored,
                                                 const std::vector<FieldDef>& defs);

}  // namespace tallow::data_table

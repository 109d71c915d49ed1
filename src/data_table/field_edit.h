#pragma once
// Editing a data table's field list: names, types, comments, visibility, order, new and removed
// fields. The workbook is rewritten whole with every value kept under its own field (by field id,
// never by position), then the meta and the mirror follow; a failed edit leaves all three as they
// were.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data_table/meta.h"
#include "data_table/meta_rebuild.h"
#include "db/state.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

// Gives every field of `meta` without an id the free id of its column (derive_free_field_id):
// taken are the ids of the other fields and every id of the table's field registry, active or
// retired. Throws "查询字段注册表失败: …".
void assign_new_field_ids(sqlite::Connection& conn, std::string_view resource_id,
                          DataTableMeta& meta);

// The edit, under the table's writer lock, DbState held only around statements. In order: the
// stored meta, page header and footer and workbook path; the layout, field-id and group checks;
// the rows (every data row of the workbook, or of the mirror when the workbook is missing); a
// backup (a failure is only a warning); the new workbook staged beside the old one; in one
// transaction the meta is stored and the staged file renamed into place; the mirror is rebuilt,
// and should that fail the old workbook and meta are put back. Throws "db lock poisoned: …",
// the meta loader's error, "数据表 {id} 无 sidecar JSON,可能不是数据表", "查询资源失败: …",
// require_field_ids_present's texts, "字段排序会拆分父级分组，已拒绝保存；请保持同组字段连续", the
// refusal of a workbook that cannot be read (data_table/table_rows.h), "__FILE_LOCKED__:::…" for a workbook open
// elsewhere, the writer's, the meta store's or the mirror's error, or "替换 XLSX 失败: …"; nothing
// is changed then (a backup may have been made).
void update_data_table_fields(const std::filesystem::path& profile_dir, const db::DbState& db,
                              const std::string& resource_id, const std::vector<FieldDef>& defs,
                              const std::optional<std::string>& description);

}  // namespace tallow::data_table

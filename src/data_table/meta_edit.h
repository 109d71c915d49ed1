#pragma once
// Edits of a data table's meta that leave its data rows alone: field comments, the page header
// and footer (stored, and set in the workbook through the office tool), the name, the
// description, and the refresh after the workbook was edited elsewhere. Each runs under the
// table's writer lock and takes DbState only around its own statements, never while the office
// tool runs or the workbook is parsed. Every function throws tallow::Error with the texts below.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "data_table/header_footer.h"
#include "data_table/meta_rebuild.h"
#include "data_table/profile_dir_source.h"
#include "db/state.h"
#include "json/codec.h"

namespace tallow::data_table {

// Request of `update_data_table_header_footer`: every section defaults to empty text.
struct UpdateHeaderFooterParams {
  std::string resource_id;
  std::string header_left;
  std::string header_center;
  std::string header_right;
  std::string footer_left;
  std::string footer_center;
  std::string footer_right;
  bool different_first = false;
  bool different_odd_even = false;

  bool operator==(const UpdateHeaderFooterParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateHeaderFooterParams);

// Sets the human text of the comments of the fields named (by semantic path first, else by name)
// in `comments`, each merged with the field's AI strategy line; stores the meta even when no
// field matched. Answers the number of fields changed. Throws "数据表有未恢复的提交，提交日志 {id}:
// {message}" (unfinished commits of the table are put back first), "db lock poisoned: …", the
// meta loader's error, "数据表 {id} 无 sidecar JSON,可能不是数据表" or the meta store's error.
std::size_t update_field_comments(const ProfileDirSource& profile, const db::DbState& db,
                                  const std::string& resource_id,
                                  const std::map<std::string, std::string>& comments);

// The stored header and footer, or the default record (the id, empty sections, false flags,
// empty times). Throws "db lock poisoned: …" or "查询 data_table_header_footer 失败: …".
DataTableHeaderFooter get_data_table_header_footer(const db::DbState& db,
                                                   const std::string& resource_id);

// Stores the sections, then (when the workbook exists) backs it up and sets its page header and
// footer through the office tool. The stored row stays when a later step fails; a workbook that
// cannot be read is refused before anything is stored. Throws "资源 {id} 不存在", the refusal of
// require_readable_workbook, "UPSERT data_table_header_footer 失败: …", the meta loader's error, "找不到 Ploverkit
// 可执行文件,无法写入页眉页脚", "调用 Ploverkit set header 失败: …", "Ploverkit 写入页眉失败(exit
// {code}): {stderr}" and the same two for the footer ("set footer", "页脚").
void update_data_table_header_footer(const std::filesystem::path& profile_dir,
                                     const db::DbState& db,
                                     const UpdateHeaderFooterParams& params);

// Renames the table's resource (and stored workbook) to `new_name` with ".xlsx" unless it ends
// so, then points the meta's file_path at the renamed workbook. Throws the rename's CatalogError
// text, then (the rename staying) the meta loader's error, "数据表 {id} 无 sidecar JSON,可能不是
// 数据表" or the meta store's error.
void update_data_table_name(const std::filesystem::path& profile_dir, const db::DbState& db,
                            const std::string& workspace_id, const std::string& resource_id,
                            const std::string& new_name);

// Replaces the stored description exactly (none removes it). Throws "数据表有未恢复的提交，提交日志
// {id}: {message}" (unfinished commits of the table are put back first), "db lock poisoned: …",
// the meta loader's error, "数据表 {id} 无 sidecar JSON,可能不是数据表" or the meta store's error.
void update_data_table_description(const ProfileDirSource& profile, const db::DbState& db,
                                   const std::string& resource_id,
                                   const std::optional<std::string>& description);

// Releases the workbook from the office tool, parses it, folds its header grouping, new columns
// and row range into the stored fields (names, types, comments and visibility kept), stores the
// meta and rebuilds the mirror. Throws "无效的 rel_path: {rel_path}", "查询资源失败: …", "XLSX
// 文件不存在: {path}", the parser's error, the meta loader's error, "数据表 {id} 无 sidecar JSON,
// 可能不是数据表", "查询字段注册表失败: …", the meta store's or the mirror's error; nothing is
// written before the meta store, and a failed mirror rebuild leaves the stored meta.
DataTableSyncResult refresh_data_table_meta(const std::filesystem::path& profile_dir,
                                            const db::DbState& db, const std::string& resource_id,
                                            const std::string& rel_path);

// The refresh's merge: stored fields keep their place, name, type, comment and visibility and
// take the grouping of the parsed column of their letters (none when it is gone); parsed columns
// no stored field holds are appended, visible and without id.
std::vector<MetaField> merge_parsed_fields(const std::vector<MetaField>& stored,
                                           const std::vector<ParsedColumn>& parsed);

}  // namespace tallow::data_table

/*
 * Builds a data table's meta from its parsed workbook and merges an edited field list with the
 * stored fields. A rebuild parses the workbook, fills comment gaps, assembles the meta, stores it
 * and then syncs the mirror, all on the caller's connection. The merge works on values alone: it
 * checks the edited list against the stored meta and returns a new list, which the caller has to
 * store. Field ids tie the two together, since they are how an edited entry finds the stored field
 * whose header placement it keeps.
 */
#include "data_table/meta_rebuild.h"

#include <map>
#include <set>

#include "base/time.h"
#include "base/unicode.h"
#include "data_table/field_identity.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror_sync.h"

namespace tallow::data_table {

MetaField meta_field_from_parse(const ParsedColumn& c) {
  MetaField f;
  f.name = c.name;
  f.column = c.column;
  f.type = c.type;
  f.comment = c.comment;
  f.group_id = c.group_id;
  f.group_label = c.group_label;
  f.semantic_path = c.semantic_path;
  f.header_rowspan = c.header_rowspan;
  f.header_colspan = c.header_colspan;
  return f;
}

std::vector<MetaField> build_meta_fields_from_parse(const std::vector<ParsedColumn>& columns,
                                                    std::string_view resource_id) {
  std::vector<MetaField> fields;
  fields.reserve(columns.size());
  for (const ParsedColumn& c : columns) {
    MetaField f = meta_field_from_parse(c);
    // The id depends on the table and the column letters, not on the header text, so a renamed
    // header keeps its id. fill_missing_field_ids derives from the same two values, so a meta
    // built here and one completed on load agree.
    f.field_id = derive_stable_field_id(resource_id, c.column);
    fields.push_back(std::move(f));
  }
  return fields;
}

DataTableMeta build_data_table_meta_from_parse(const ParsedDataSheet& parsed,
                                               std::string_view resource_id,
                                               std::string_view file_path) {
  DataTableMeta meta;
  meta.version = std::string(kMetaVersion);
  meta.file_id = std::string(resource_id);
  meta.file_path = std::string(file_path);
  meta.data_sheet = parsed.data_sheet;
  meta.header_row = parsed.header_row;
  meta.data_start_row = parsed.data_start_row;
  meta.data_end_row = parsed.data_end_row;
  meta.header_rows = parsed.header_rows;
  // Filled in the same parse order as the fields below, so entry i of both lists describes the
  // same column.
  for (const ParsedColumn& c : parsed.columns) meta.data_columns.push_back(c.column);
  meta.fields = build_meta_fields_from_parse(parsed.columns, resource_id);
  meta.non_data_markers = default_non_data_markers();
  // One clock reading serves all three stamps, so a fresh meta has them exactly equal.
  const std::string now = base::now_rfc3339_utc();
  meta.last_synced_at = now;
  meta.created_at = now;
  meta.updated_at = now;
  return meta;
}

DataTableMeta build_data_table_meta_from_xlsx(const std::filesystem::path& path,
                                              std::string_view resource_id,
                                              const std::vector<std::string>& comments,
                                              const std::optional<std::string>& description,
                                              std::optional<std::uint32_t> header_rows_hint) {
  ParsedDataSheet parsed = parse_data_table_xlsx(path, header_rows_hint);
  // Comments pair with columns by position, and the shorter list ends the loop. A comment in the
  // workbook wins over a given one, and blank text counts as none: with three columns and comments
  // {" ", "kg"}, the first column is skipped, the second gets "kg" if it has no comment, and the
  // third is not reached.
  for (std::size_t i = 0; i < parsed.columns.size() && i < comments.size(); ++i) {
    ParsedColumn& c = parsed.columns[i];
    const std::string_view given = base::trim(comments[i]);
    if (!c.comment && !given.empty()) c.comment = std::string(given);
  }
  DataTableMeta meta =
      build_data_table_meta_from_parse(parsed, resource_id, base::to_utf8_lossy(path.string()));
  meta.description = description;
  return meta;
}

DataTableSyncResult rebuild_data_table_meta_from_xlsx(
    sqlite::Connection& conn, const std::filesystem::path& path, std::string_view resource_id,
    const std::vector<std::string>& comments, const std::optional<std::string>& description,
    std::optional<std::uint32_t> header_rows_hint) {
  const DataTableMeta meta =
      build_data_table_meta_from_xlsx(path, resource_id, comments, description, header_rows_hint);
  save_data_table_meta(conn, resource_id, meta);
  const MirrorSyncOutcome outcome = sync_xlsx_to_sqlite(
      conn, path, resource_id, MirrorRebuild::IfWorkbookChanged, SidecarColumns::Ignore);
  return {std::string(resource_id), meta.file_path, outcome.table_name, outcome.row_count,
          outcome.synced_at};
}

std::vector<MetaField> require_field_ids_present(const DataTableMeta& stored,
                                                 const std::vector<FieldDef>& defs) {
  if (!has_two_row_group_layout(stored)) {
    throw Error(
        "当前表头为 " + std::to_string(stored.header_rows) +
        " 行或布局不规则，字段面板仅支持单行及标准两行分组表头；请在 Excel 中编辑后重新识别");
  }
  std::map<std::string, const MetaField*, std::less<>> by_id;
  for (const MetaField& f : stored.fields) {
    // Keeps pointers into stored.fields, which stay valid because stored is const and outlives the
    // map.
    if (f.field_id) by_id.emplace(*f.field_id, &f);
  }
  bool any_id = false;
  for (const FieldDef& d : defs) any_id = any_id || d.field_id.has_value();
  // Without this check a list that carries no ids would turn every field into a new one and drop
  // its id and grouping. An empty list is refused too while fields are stored; a table with no
  // stored fields accepts entries without ids.
  if (!stored.fields.empty() && !any_id) throw Error("字段保存缺少 fieldId，请刷新数据表后重试");

  std::vector<MetaField> out;
  std::set<std::string, std::less<>> seen;
  for (std::size_t k = 0; k < defs.size(); ++k) {
    const FieldDef& d = defs[k];
    MetaField f;
    f.name = d.name;
    f.type = d.type;
    f.comment = d.comment;
    f.visible = d.visible;
    // Letters follow the position in the edited list for known fields as well, so moving or
    // dropping an entry shifts columns while the ids stay with their fields.
    f.column = excel_column_letters(k);
    if (d.field_id) {
      // Two fields sharing an id would collapse into one registry row, because the registry
      // upserts by table and field id.
      if (!seen.insert(*d.field_id).second) throw Error("字段 fieldId 重复: " + *d.field_id);
      const auto known = by_id.find(*d.field_id);
      if (known == by_id.end()) {
        throw Error("字段 fieldId 不存在或已过期: " + *d.field_id + "，请刷新后重试");
      }
      const MetaField& old = *known->second;
      // Placement is taken from the stored field; the group, path and span values an entry may
      // carry itself are not read. Name, type, comment and visibility come from the entry.
      f.field_id = old.field_id;
      f.group_id = old.group_id;
      f.group_label = old.group_label;
      f.semantic_path = old.semantic_path;
      f.header_rowspan = old.header_rowspan;
      f.header_colspan = old.header_colspan;
    } else if (stored.header_rows == 2) {
      // A new field belongs to no group, so under a two-row header its cell covers both rows and
      // one column. Under a single-row header the spans stay unset.
      f.header_rowspan = 2;
      f.header_colspan = 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace tallow::data_table

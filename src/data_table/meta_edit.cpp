/*
 * Edits what is stored about a data table: field comments, description, name, page header and
 * footer, and the column layout re-read from its workbook. The editing functions share one order:
 * take the table's writer lock, recover unfinished commits, then lock the database, load the meta,
 * change it and save it whole. Where the workbook itself is handled, the database lock is given up
 * in between and taken again afterwards. Refreshing also merges the parsed columns into the stored
 * fields and rebuilds the SQLite mirror.
 */
#include "data_table/meta_edit.h"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "data_table/backup.h"
#include "data_table/extraction_commit.h"
#include "data_table/field_edit.h"
#include "data_table/field_strategy_comments.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror_sync.h"
#include "data_table/parser.h"
#include "data_table/row_writers.h"
#include "data_table/table_rows.h"
#include "data_table/workbook_record.h"
#include "db/data_table_write_lock.h"
#include "mutations/update_resource.h"
#include "office/ploverkit.h"

namespace tallow::data_table {

namespace fs = std::filesystem;

// Only resourceId is required; section texts and flags may be left out. Since an update stores all
// of them, a section that is left out replaces the stored one with its default.
TALLOW_JSON_DEFINE_RECORD(UpdateHeaderFooterParams, "UpdateHeaderFooterParams",
                          field("resourceId", &UpdateHeaderFooterParams::resource_id),
                          defaulted("headerLeft", &UpdateHeaderFooterParams::header_left),
                          defaulted("headerCenter", &UpdateHeaderFooterParams::header_center),
                          defaulted("headerRight", &UpdateHeaderFooterParams::header_right),
                          defaulted("footerLeft", &UpdateHeaderFooterParams::footer_left),
                          defaulted("footerCenter", &UpdateHeaderFooterParams::footer_center),
                          defaulted("footerRight", &UpdateHeaderFooterParams::footer_right),
                          defaulted("differentFirst", &UpdateHeaderFooterParams::different_first),
                          defaulted("differentOddEven",
                                    &UpdateHeaderFooterParams::different_odd_even))

namespace {

// The sheet for header and footer when the table has no stored meta to name one.
constexpr std::string_view kDefaultSheet = "数据";

// For edits that make no sense without a meta: a missing one becomes an error here, so callers can
// use the result directly. The caller must hold the database lock.
DataTableMeta require_meta(sqlite::Connection& conn, const std::string& resource_id) {
  std::optional<DataTableMeta> meta = load_data_table_meta(conn, resource_id);
  if (!meta) throw Error(fmt::format("数据表 {} 无 sidecar JSON,可能不是数据表", resource_id));
  return std::move(*meta);
}

void warn(const std::string& text) { base::write_stderr_line(text + "\n"); }

// Uses the overload with an error code, so a failing check does not throw but counts as a missing
// file.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The semantic path is tried first because fields in different groups may share a name: "A/x" and
// "B/x" can get separate comments, while the key "x" serves both as a fallback. The pointer refers
// into the given map; null means no comment for this field.
const std::string* comment_for(const MetaField& f,
                               const std::map<std::string, std::string>& comments) {
  if (f.semantic_path) {
    if (const auto it = comments.find(*f.semantic_path); it != comments.end()) return &it->second;
  }
  const auto it = comments.find(f.name);
  return it == comments.end() ? nullptr : &it->second;
}

// The workbook's name with ".xlsx" unless its last five bytes are exactly that.
std::string xlsx_file_name(const std::string& name) {
  return name.size() >= 5 && name.ends_with(".xlsx") ? name : name + ".xlsx";
}

struct HeaderFooterTarget {
  std::string workspace_id;
  std::string name;
};

// Runs the tool once for one property of the sheet. prop is the tool's property name, while step
// and what only word the errors. A tool that cannot be run and a tool that ends with a non-zero
// code are reported differently, the latter with its error output.
void set_page_string(const fs::path& tool, const fs::path& workbook, const std::string& sheet,
                     std::string_view prop, std::string_view code, std::string_view step,
                     std::string_view what) {
  office::OfficeToolOutput run;
  try {
    run = office::run_ploverkit(tool, {"set", workbook.string(), "/" + sheet, "--prop",
                               std::string(prop) + "=" + std::string(code), "--json"});
  } catch (const Error& e) {
    throw Error(fmt::format("调用 Ploverkit set {} 失败: {}", step, e.text()));
  }
  if (run.exit_code != 0) {
    throw Error(fmt::format("Ploverkit 写入{}失败(exit {}): {}", what, run.exit_code,
                            run.stderr_text));
  }
}

}  // namespace

std::size_t update_field_comments(const ProfileDirSource& profile, const db::DbState& db,
                                  const std::string& resource_id,
                                  const std::map<std::string, std::string>& comments) {
  db::DataTableWriterLock writer(resource_id);
  // Recovery comes before the meta is read, so the edit builds on the state that recovery leaves
  // and not on one it may still replace.
  recover_unfinished_commits_of_table(profile, db, resource_id);
  auto conn = db::lock_db(db);
  DataTableMeta meta = require_meta(*conn, resource_id);
  std::size_t changed = 0;
  if (!comments.empty()) {
    for (MetaField& f : meta.fields) {
      const std::string* text = comment_for(f, comments);
      if (text == nullptr) continue;
      // The stored comment goes into the merge along with the new text, so the result may depend
      // on both and is not simply the text passed in.
      f.comment = merge_comment_with_ai_strategy_line(f.comment, *text);
      ++changed;
    }
  }
  save_data_table_meta(*conn, resource_id, meta);
  // Counts the fields for which a comment was given, even if the merged text equals the stored
  // one.
  return changed;
}

DataTableHeaderFooter get_data_table_header_footer(const db::DbState& db,
                                                   const std::string& resource_id) {
  auto conn = db::lock_db(db);
  std::optional<DataTableHeaderFooter> row = load_data_table_header_footer(*conn, resource_id);
  if (row) return std::move(*row);
  // A table without a stored row is no error: the caller gets empty sections, false flags and
  // empty times under the requested id.
  DataTableHeaderFooter empty;
  empty.file_id = resource_id;
  return empty;
}

void update_data_table_header_footer(const fs::path& profile_dir, const db::DbState& db,
                                     const UpdateHeaderFooterParams& p) {
  db::DataTableWriterLock writer(p.resource_id);
  recover_unfinished_commits_of_table(profile_dir, db, p.resource_id);
  HeaderFooterTarget target;
  {
    // The block ends the hold on the connection before the workbook is checked, as reading a file
    // may take long and the database is locked again further down.
    auto conn = db::lock_db(db);
    try {
      target = conn->query_row(
          "SELECT workspace_id, name FROM resources WHERE id = ?",
          [](sqlite::Statement& s) {
            return HeaderFooterTarget{s.get<std::string>(0), s.get<std::string>(1)};
          },
          p.resource_id);
    } catch (const Error&) {
      throw Error(fmt::format("资源 {} 不存在", p.resource_id));
    }
  }
  const fs::path workbook = data_root::build_resource_blob_path(profile_dir, target.workspace_id,
                                                                p.resource_id, target.name);
  // Refused before anything is stored or backed up: a backup of an unreadable workbook would push
  // out the good ones it could be restored from.
  if (file_exists(workbook)) require_readable_workbook(workbook, std::nullopt);
  std::string sheet;
  {
    auto conn = db::lock_db(db);
    // One time serves as created_at and updated_at. For a row that exists already, the upsert
    // takes over only updated_at.
    const std::string now = base::now_rfc3339_utc();
    upsert_data_table_header_footer(
        *conn, {p.resource_id, p.header_left, p.header_center, p.header_right, p.footer_left,
                p.footer_center, p.footer_right, p.different_first, p.different_odd_even, now,
                now});
    const std::optional<DataTableMeta> meta = load_data_table_meta(*conn, p.resource_id);
    // Unlike the other edits, this one goes on without a meta and falls back to the default sheet
    // name.
    sheet = meta ? meta->data_sheet : std::string(kDefaultSheet);
  }
  // The settings are already stored at this point, so a missing workbook gives a warning and not a
  // failure.
  if (!file_exists(workbook)) {
    warn("update_data_table_header_footer: XLSX 文件不存在,跳过写入: " + workbook.string());
    return;
  }
  try {
    // A failed backup does not stop the edit; it is reported and the workbook is written all the
    // same.
    backup_data_table_file(workbook);
  } catch (const Error& e) {
    warn("update_data_table_header_footer: 备份失败(继续执行): " + e.text());
  }
  const std::optional<fs::path> tool = office::locate_ploverkit_executable();
  // Without the tool the workbook stays as it is, but the row stored above remains.
  if (!tool) throw Error("找不到 Ploverkit 可执行文件,无法写入页眉页脚");
  const std::string header =
      compose_excel_header_footer(p.header_left, p.header_center, p.header_right);
  const std::string footer =
      compose_excel_header_footer(p.footer_left, p.footer_center, p.footer_right);
  // Must be a named object made before the first write: it lives until the function returns or
  // throws, so it also covers the case where the header was written and the footer failed.
  const RecordWorkbookOnExit record(profile_dir, db, p.resource_id);
  office::close_ploverkit_document(*tool, workbook);
  set_page_string(*tool, workbook, sheet, "header", header, "header", "页眉");
  // Header and footer are separate runs. If this one fails, the header is already in the workbook.
  set_page_string(*tool, workbook, sheet, "footer", footer, "footer", "页脚");
  office::close_ploverkit_document(*tool, workbook);
}

void update_data_table_name(const fs::path& profile_dir, const db::DbState& db,
                            const std::string& workspace_id, const std::string& resource_id,
                            const std::string& new_name) {
  db::DataTableWriterLock writer(resource_id);
  recover_unfinished_commits_of_table(profile_dir, db, resource_id);
  const std::string file_name = xlsx_file_name(new_name);
  {
    // The connection is released after the rename and locked anew for the meta. The writer lock is
    // held throughout, so another edit that takes it cannot come in between.
    auto conn = db::lock_db(db);
    mutations::UpdateResourceParams rename;
    rename.workspace_id = workspace_id;
    rename.resource_id = resource_id;
    rename.name = file_name;
    mutations::update_resource_node(*conn, profile_dir, rename);
  }
  auto conn = db::lock_db(db);
  DataTableMeta meta = require_meta(*conn, resource_id);
  // Located after the rename, so that the meta records the path belonging to the new name.
  meta.file_path =
      locate_data_table_workbook(*conn, profile_dir, resource_id, "查询资源失败: ").string();
  save_data_table_meta(*conn, resource_id, meta);
}

void update_data_table_description(const ProfileDirSource& profile, const db::DbState& db,
                                   const std::string& resource_id,
                                   const std::optional<std::string>& description) {
  db::DataTableWriterLock writer(resource_id);
  recover_unfinished_commits_of_table(profile, db, resource_id);
  auto conn = db::lock_db(db);
  DataTableMeta meta = require_meta(*conn, resource_id);
  // None clears the description, and its key is then left out of the stored JSON.
  meta.description = description;
  save_data_table_meta(*conn, resource_id, meta);
}

// Matches fields by column letters. Stored fields keep their order and come first, and columns new
// in the workbook follow in parsed order: stored A, B and parsed B, C give A, B, C.
std::vector<MetaField> merge_parsed_fields(const std::vector<MetaField>& stored,
                                           const std::vector<ParsedColumn>& parsed) {
  std::map<std::string, const ParsedColumn*, std::less<>> by_column;
  // Holds pointers into parsed, which stays unchanged during the merge. If a column occurs twice,
  // the later entry wins.
  for (const ParsedColumn& c : parsed) by_column[c.column] = &c;
  std::vector<MetaField> out;
  std::set<std::string, std::less<>> stored_columns;
  for (const MetaField& f : stored) {
    // The copy keeps what belongs to the stored field, such as its id, name, type, comment and
    // visibility. Only the header grouping below is taken from the workbook.
    MetaField next = f;
    const auto it = by_column.find(f.column);
    const ParsedColumn* c = it == by_column.end() ? nullptr : it->second;
    // A column the parse no longer finds keeps its field but loses its grouping, because old spans
    // and labels would describe a header that is gone.
    next.group_id = c ? c->group_id : std::nullopt;
    next.group_label = c ? c->group_label : std::nullopt;
    next.semantic_path = c ? c->semantic_path : std::nullopt;
    next.header_rowspan = c ? c->header_rowspan : std::nullopt;
    next.header_colspan = c ? c->header_colspan : std::nullopt;
    stored_columns.insert(f.column);
    out.push_back(std::move(next));
  }
  for (const ParsedColumn& c : parsed) {
    if (!stored_columns.contains(c.column)) out.push_back(meta_field_from_parse(c));
  }
  return out;
}

DataTableSyncResult refresh_data_table_meta(const fs::path& profile_dir, const db::DbState& db,
                                            const std::string& resource_id,
                                            const std::string& rel_path) {
  // rel_path is used for nothing but this call; the workbook is found through resource_id.
  rel_path_file_name(rel_path);
  db::DataTableWriterLock writer(resource_id);
  recover_unfinished_commits_of_table(profile_dir, db, resource_id);
  fs::path workbook;
  {
    auto conn = db::lock_db(db);
    workbook = locate_data_table_workbook(*conn, profile_dir, resource_id, "查询资源失败: ");
  }
  if (!file_exists(workbook)) throw Error("XLSX 文件不存在: " + workbook.string());
  // The tool is optional here, as the workbook is only read: without it the parse simply goes
  // ahead.
  if (const std::optional<fs::path> tool = office::locate_ploverkit_executable()) {
    office::close_ploverkit_document(*tool, workbook);
  }
  // Parsed before the meta is loaded and without the database lock, so a workbook that fails to
  // parse leaves the stored meta untouched.
  const ParsedDataSheet parsed = parse_data_table_xlsx(workbook, std::nullopt);

  auto conn = db::lock_db(db);
  DataTableMeta meta = require_meta(*conn, resource_id);
  meta.fields = merge_parsed_fields(meta.fields, parsed.columns);
  meta.data_columns.clear();
  // Lists just the columns found in the workbook, whereas fields may also keep stored ones that
  // are gone. The two lists can therefore differ in length and must not be paired by index.
  for (const ParsedColumn& c : parsed.columns) meta.data_columns.push_back(c.column);
  meta.header_rows = parsed.header_rows;
  meta.data_start_row = parsed.data_start_row;
  meta.data_end_row = parsed.data_end_row;
  meta.updated_at = base::now_rfc3339_utc();
  // Has to follow the merge, so that appended columns are included, and precede the save, so that
  // their ids are stored.
  assign_new_field_ids(*conn, resource_id, meta);
  save_data_table_meta(*conn, resource_id, meta);
  // The connection stays locked from loading the meta to the end of this rebuild, so others
  // waiting for that lock do not meet the new meta with the old mirror.
  const MirrorSyncOutcome synced = sync_xlsx_to_sqlite(*conn, workbook, resource_id,
                                                       MirrorRebuild::Always, SidecarColumns::Keep);
  return {resource_id, base::to_utf8_lossy(workbook.string()), synced.table_name,
          synced.row_count, synced.synced_at};
}

}  // namespace tallow::data_table

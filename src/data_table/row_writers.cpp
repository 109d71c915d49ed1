/*
 * Writes a data table's rows, either as its complete contents or as new rows below the last one.
 * Both writers first load the meta, page header and footer and workbook path, then read the
 * workbook, so a missing table or unreadable workbook stops them before any store changes. They
 * next choose between a batch of cell commands sent to the office tool and an in-process rewrite
 * of the whole workbook. The meta is stored only after the workbook write succeeds, and the mirror
 * is brought up to date last. If a batch fails, the meta stays as it was and the mirror is rebuilt
 * from whatever the workbook then holds.
 */
#include "data_table/row_writers.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_root/temp_sweep.h"
#include "data_root/workspace_layout.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror_sync.h"
#include "office/ploverkit.h"
#include "data_table/source_rows.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/table_rows.h"

namespace tallow::data_table {

// The request records use camelCase keys while the write result below uses snake_case; both
// spellings are part of the JSON that callers exchange, so they cannot be unified on one side
// alone.
TALLOW_JSON_DEFINE_RECORD(SaveDataTableRowsParams, "SaveDataTableRowsParams",
                          field("workspaceId", &SaveDataTableRowsParams::workspace_id),
                          field("resourceId", &SaveDataTableRowsParams::resource_id),
                          field("relPath", &SaveDataTableRowsParams::rel_path),
                          field("rows", &SaveDataTableRowsParams::rows))

TALLOW_JSON_DEFINE_RECORD(AppendFieldEntry, "AppendFieldEntry",
                          field("fieldName", &AppendFieldEntry::field_name),
                          field("value", &AppendFieldEntry::value))

namespace {
// A string or null, for a key that must be present.
struct NullableRelPathCodec {
  using type = NullableRelPath;
  using Text = json::Codec<std::optional<std::string>>;
  static void decode(const json::Value& v, type& out) { Text::decode(v, out.text); }
  static void decode(json::TextDecoder& in, type& out) { Text::decode(in, out.text); }
  static void encode(const type& v, std::string& out) { Text::encode(v.text, out); }
};
}  // namespace

TALLOW_JSON_DEFINE_RECORD(AppendDataTableRowsParams, "AppendDataTableRowsParams",
                          field("workspaceId", &AppendDataTableRowsParams::workspace_id),
                          field("resourceId", &AppendDataTableRowsParams::resource_id),
                          field("relPath", &AppendDataTableRowsParams::rel_path,
                                with<NullableRelPathCodec>),
                          field("rows", &AppendDataTableRowsParams::rows),
                          defaulted("sourceFileResourceId",
                                    &AppendDataTableRowsParams::source_file_resource_id),
                          defaulted("sourceFileName", &AppendDataTableRowsParams::source_file_name))

TALLOW_JSON_DEFINE_RECORD(
    DataTableRowsWriteResult, "DataTableRowsWriteResult",
    field("resource_id", &DataTableRowsWriteResult::resource_id),
    field("row_count", &DataTableRowsWriteResult::row_count),
    field("synced_at", &DataTableRowsWriteResult::synced_at),
    optional("first_new_row", &DataTableRowsWriteResult::first_new_row).skip_if_none())

namespace {

// Both writers hand this prefix to apply_cell_batch, which puts it before temporary folder, tool
// and item errors alike.
constexpr std::string_view kBatchFailed = "Ploverkit batch 失败: ";

void warn(std::string_view text) { base::write_stderr_line(std::string(text) + "\n"); }

// What a row writer reads under one hold of DbState before it touches the workbook.
struct TableState {
  DataTableMeta meta;
  // None makes workbook_for_rewrite fall back to the default footer centre.
  std::optional<DataTableHeaderFooter> header_footer;
  std::filesystem::path workbook;
};

TableState load_table_state(const std::filesystem::path& profile_dir, const db::DbState& db,
                            std::string_view resource_id) {
  auto conn = db::lock_db(db);
  std::optional<DataTableMeta> meta = load_data_table_meta(*conn, resource_id);
  // Absent meta arrives as an empty optional and gets its own message here, while an error thrown
  // by the loader passes through unchanged.
  if (!meta) {
    throw Error(fmt::format("数据表 {} 无 sidecar JSON,可能不是数据表", resource_id));
  }
  std::optional<DataTableHeaderFooter> header_footer;
  try {
    header_footer = load_data_table_header_footer(*conn, resource_id);
  } catch (const Error&) {
    header_footer.reset();  // an unreadable header and footer counts as none
  }
  std::filesystem::path workbook =
      locate_data_table_workbook(*conn, profile_dir, resource_id, "查询资源所属容器失败: ");
  return {std::move(*meta), std::move(header_footer), std::move(workbook)};
}

// Counts an inclusive range: start 4 and end 6 give 3. An empty table is stored with its end just
// before its start, so start 4 and end 3 give 0. The comparison also keeps the unsigned
// subtraction from wrapping when the end lies further below the start.
std::uint32_t meta_row_count(const DataTableMeta& meta) {
  return meta.data_end_row >= meta.data_start_row ? meta.data_end_row - meta.data_start_row + 1 : 0;
}

// The new data_end_row for `rows` data rows: data_start_row - 1 without rows, never below 0.
std::uint32_t data_end_for(const DataTableMeta& meta, std::uint64_t rows) {
  // With data starting at row 4, three rows end at 4 + 3 - 1 = 6, and no rows give 3, which
  // meta_row_count reads back as 0. The guard for start 0 avoids an unsigned wrap.
  if (rows == 0) return meta.data_start_row == 0 ? 0 : meta.data_start_row - 1;
  return static_cast<std::uint32_t>(meta.data_start_row + rows - 1);
}

// The workbook must already be in its final state, because the mirror is rebuilt from that file.
// One hold of DbState covers both steps, but no transaction is opened around them here, so an
// error from the sync does not take back the meta.
DataTableRowsWriteResult store_meta_and_sync(const db::DbState& db, std::string_view resource_id,
                                             const DataTableMeta& meta,
                                             const std::filesystem::path& workbook) {
  auto conn = db::lock_db(db);
  save_data_table_meta(*conn, resource_id, meta);
  const MirrorSyncOutcome synced = sync_xlsx_to_sqlite(*conn, workbook, resource_id,
                                                       MirrorRebuild::Always, SidecarColumns::Keep);
  return {std::string(resource_id), synced.row_count, synced.synced_at, std::nullopt};
}

// After a failed item the workbook may hold part of the batch: the mirror is rebuilt from what it
// really holds, and a failure of that rebuild is only reported beside the item's error.
std::function<void()> forced_sync(const db::DbState& db, std::string_view resource_id,
                                  const std::filesystem::path& workbook) {
  // The id and path are copied into the closure, but `db` is held by reference and must outlive
  // it. The closure takes DbState itself, so it has to run while the calling writer holds no
  // guard; both writers call apply_cell_batch outside their locked scopes.
  return [&db, id = std::string(resource_id), workbook] {
    try {
      auto conn = db::lock_db(db);
      sync_xlsx_to_sqlite(*conn, workbook, id, MirrorRebuild::Always, SidecarColumns::Keep);
    } catch (const Error& e) {
      warn("数据表镜像在单元格批量写入失败后未能重建: " + e.text());
    }
  };
}

// Text made only of whitespace counts as blank. The save uses this to choose between writing and
// clearing a cell, the append to skip the cell.
bool is_blank(std::string_view text) { return base::trim(text).empty(); }

}  // namespace

std::vector<std::string> collect_meta_field_names(const std::vector<MetaField>& fields) {
  std::vector<std::string> out;
  for (const MetaField& f : fields) out.push_back(f.name);
  return out;
}
std::vector<std::string> collect_meta_field_types(const std::vector<MetaField>& fields) {
  std::vector<std::string> out;
  for (const MetaField& f : fields) out.push_back(f.type);
  return out;
}
std::vector<std::string> collect_meta_field_comments(const std::vector<MetaField>& fields) {
  std::vector<std::string> out;
  // A missing comment still adds an entry, which keeps the list aligned by index with the names,
  // types and visibility flags.
  for (const MetaField& f : fields) out.push_back(f.comment.value_or(""));
  return out;
}
std::vector<bool> collect_meta_field_visibility(const std::vector<MetaField>& fields) {
  std::vector<bool> out;
  for (const MetaField& f : fields) out.push_back(f.visible);
  return out;
}

DataTableWorkbook workbook_for_rewrite(const DataTableMeta& meta,
                                       const std::optional<DataTableHeaderFooter>& hf,
                                       std::vector<std::vector<std::string>> rows) {
  DataTableWorkbook book;
  book.headers = collect_meta_field_names(meta.fields);
  book.types = collect_meta_field_types(meta.fields);
  book.comments = collect_meta_field_comments(meta.fields);
  book.visible = collect_meta_field_visibility(meta.fields);
  book.description = meta.description;
  book.rows = std::move(rows);
  // A stored header and footer is taken as it is, even where its parts are empty; the default
  // page-number footer is used only when nothing was stored or it could not be read.
  if (hf) {
    book.header = {hf->header_left, hf->header_center, hf->header_right};
    book.footer = {hf->footer_left, hf->footer_center, hf->footer_right};
  } else {
    book.footer.center = std::string(kDefaultFooterCenter);
  }
  book.meta = meta;
  return book;
}

// Trailing separators of either kind are dropped before the last part is cut out, so "a/b.xlsx/"
// gives "b.xlsx", while "/" leaves nothing and is refused. The writers in this file call it only
// for that refusal and discard the name, since the workbook path comes from the resources row.
std::string rel_path_file_name(std::string_view rel_path) {
  std::string_view rest = rel_path;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const std::size_t cut = rest.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) {
    throw Error("无效的 rel_path: " + std::string(rel_path));
  }
  return std::string(name);
}

std::filesystem::path locate_data_table_workbook(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 std::string_view resource_id,
                                                 std::string_view prefix) {
  struct Row {
    std::string workspace_id;
    std::string name;
  };
  const Row row = with_sql_error_prefix(prefix, [&] {
    return conn.query_row(
        "SELECT workspace_id, name FROM resources WHERE id = ?1 AND kind = 'file'",
        [](sqlite::Statement& s) {
          return Row{s.get<std::string>(0), s.get<std::string>(1)};
        },
        resource_id);
  });
  // Building the path happens outside the query's prefix wrapper, so the prefix is added by hand
  // and both steps report failure in the same form.
  try {
    return data_root::build_resource_blob_path(profile_dir, row.workspace_id, resource_id,
                                               row.name);
  } catch (const Error& e) {
    throw Error(std::string(prefix) + e.text());
  }
}

void apply_cell_batch(const std::filesystem::path& tool, const std::filesystem::path& profile_dir,
                      const std::filesystem::path& workbook,
                      const std::vector<CellSetCommand>& commands, std::string_view prefix,
                      const std::function<void()>& on_failure) {
  std::filesystem::path temp;
  try {
    // The folder is resolved before the tool is started. A failure here has changed nothing in the
    // workbook, which is why on_failure is not called.
    temp = data_root::profile_temp_dir(profile_dir);
  } catch (const Error& e) {
    throw Error(std::string(prefix) + "tmp_write_error - " + e.text());
  }
  office::close_ploverkit_document(tool, workbook);
  std::vector<office::BatchItemResult> results;
  try {
    results =
        office::run_ploverkit_batch_request(tool, workbook, serialize_cell_batch(commands), temp);
  } catch (const office::OfficeToolError& e) {
    // The document is closed before on_failure runs, since the forced sync reads the workbook file
    // that the tool was working on.
    office::close_ploverkit_document(tool, workbook);
    // The tool may have written part of the batch before it failed.
    on_failure();
    throw Error(std::string(prefix) + e.text());
  }
  office::close_ploverkit_document(tool, workbook);
  // A batch that ran without a tool error can still contain failed items, so the results are
  // checked against the commands that were sent. Items before or after the failed one may have
  // been written, hence on_failure here as well.
  if (const std::optional<std::string> failed = first_failed_batch_item(commands, results)) {
    on_failure();
    throw Error(std::string(prefix) + "item_error - " + *failed);
  }
}

// Replaces the table's data with `params.rows`, including blanking the rows that the new data no
// longer reaches. The caller must hold the table's writer lock throughout, because DbState is
// released between the reads, the workbook write and the final store.
DataTableRowsWriteResult save_data_table_rows(const std::filesystem::path& profile_dir,
                                              const db::DbState& db,
                                              const SaveDataTableRowsParams& params) {
  TableState table = load_table_state(profile_dir, db, params.resource_id);
  rel_path_file_name(params.rel_path);
  std::optional<std::int64_t> mirror_count;
  try {
    // This count only helps to find how far old data may reach, so a mirror that cannot be read
    // counts as having no rows instead of stopping the save.
    auto conn = db::lock_db(db);
    mirror_count = load_mirror_row_count(*conn, params.resource_id);
  } catch (const Error&) {
    mirror_count.reset();
  }
  const DataTableMeta& meta = table.meta;
  // A missing workbook, or a file that is no workbook, is refused before anything is written.
  const WorkbookDataRows read = read_workbook_data_rows(table.workbook, meta);
  const std::vector<TextRow>& old_rows = read.rows;
  // The largest of the three counts is used because meta, mirror and workbook may disagree, and
  // leftovers must be blanked as far down as any of them reports. With 10, 12 and 11 rows the
  // result is 12, so saving 8 rows blanks four more. A negative mirror count is raised to 0 before
  // the unsigned cast, which would otherwise make it huge.
  const std::uint64_t previous = std::max<std::uint64_t>(
      {meta_row_count(meta),
       static_cast<std::uint64_t>(std::max<std::int64_t>(0, mirror_count.value_or(0))),
       old_rows.size()});

  const std::optional<std::filesystem::path> tool = office::locate_ploverkit_executable();
  // Cell commands are used only when a table with rows stays a table with rows and the tool is
  // present. Filling an empty table, emptying a full one or lacking the tool leads to the whole
  // rewrite below.
  if (previous > 0 && !params.rows.empty() && tool) {
    std::vector<CellSetCommand> commands;
    const std::size_t fields = meta.fields.size();
    for (std::size_t i = 0; i < params.rows.size(); ++i) {
      const auto row_number = static_cast<std::uint32_t>(meta.data_start_row + i);
      const std::vector<std::string>& row = params.rows[i];
      // Cells beyond the field count are ignored. Cells missing from a short row produce no
      // command, so on this path those cells keep what the workbook holds; pass an empty string to
      // clear one.
      for (std::size_t j = 0; j < fields && j < row.size(); ++j) {
        // The column comes from the field's own meta entry, not from the index j, which gives only
        // the field's position in the list.
        const std::string address =
            cell_address(meta.data_sheet, read.origin, meta.fields[j].column, row_number);
        if (!is_blank(row[j])) {
          // A blank value over an old cell with text falls to the branch below and sends an empty
          // string. A blank over a cell that was already empty, or past the rows that were read,
          // sends nothing and keeps the batch small.
          commands.push_back({address, row[j], meta.fields[j].type});
        } else if (i < old_rows.size() && j < old_rows[i].size() && !old_rows[i][j].empty()) {
          commands.push_back({address, ""});  // a cleared cell is cleared, not kept
        }
      }
    }
    // Surplus rows are overwritten, not removed from the sheet. With data starting at row 4, 8 new
    // rows and a previous count of 12, i runs from 8 to 11 and sheet rows 12 to 15 get a single
    // space in each field's column. Old text is not consulted, because `previous` may exceed the
    // rows read from the workbook.
    for (std::size_t i = params.rows.size(); i < previous; ++i) {
      const auto row_number = static_cast<std::uint32_t>(meta.data_start_row + i);
      for (const MetaField& f : meta.fields) {
        commands.push_back({cell_address(meta.data_sheet, read.origin, f.column, row_number), " "});
      }
    }
    // Blank rows saved over equally many empty ones yield no commands; the tool is then not run,
    // yet the meta and mirror are still refreshed.
    if (!commands.empty()) {
      apply_cell_batch(*tool, profile_dir, table.workbook, commands, kBatchFailed,
                       forced_sync(db, params.resource_id, table.workbook));
    }
  } else {
    // The warning is limited to the case where only the missing tool forced the rewrite; for a
    // table that was or becomes empty, rewriting is the normal path.
    if (!tool && previous > 0 && !params.rows.empty()) {
      warn(fmt::format("Ploverkit 不可用，{} 在进程内重写，原有格式将丢失",
                       table.workbook.string()));
    }
    write_data_table_workbook(table.workbook,
                              workbook_for_rewrite(meta, table.header_footer, params.rows));
  }

  // Reached only after the workbook write succeeded, so a thrown batch or writer error leaves the
  // stored data range untouched. Only the end row and the update time differ from the loaded meta.
  DataTableMeta next = meta;
  next.data_end_row = data_end_for(meta, params.rows.size());
  next.updated_at = base::now_rfc3339_utc();
  return store_meta_and_sync(db, params.resource_id, next, table.workbook);
}

namespace {

// Field name or semantic path to column letters; a later field wins an equal key.
std::map<std::string, std::string, std::less<>> build_name_table(const DataTableMeta& meta) {
  // If an earlier field in column B is named "x" and a later one in column D has the semantic path
  // "x", then "x" leads to D. Names and semantic paths share this one map.
  std::map<std::string, std::string, std::less<>> names;
  for (const MetaField& f : meta.fields) {
    names[f.name] = f.column;
    if (f.semantic_path) names[*f.semantic_path] = f.column;
  }
  return names;
}

// Stops at the first row with unknown names and lists all of that row's unknown names, with the
// row number counted from 1 within the request. The append relies on this check having passed when
// it later looks up columns without testing for a miss.
void check_field_names(const DataTableMeta& meta,
                       const std::map<std::string, std::string, std::less<>>& names,
                       const std::vector<std::vector<AppendFieldEntry>>& rows) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> unknown;
    for (const AppendFieldEntry& e : rows[r]) {
      if (!names.contains(e.field_name)) unknown.push_back(e.field_name);
    }
    if (unknown.empty()) continue;
    throw Error(fmt::format("第 {} 行含未知字段名:{}。数据表表头字段:{}", r + 1,
                            fmt::join(unknown, ", "),
                            fmt::join(collect_meta_field_names(meta.fields), ", ")));
  }
}

// The type of the field a name or semantic path names, as build_name_table resolves it: a later
// field wins an equal key.
std::string field_type_named(const DataTableMeta& meta, std::string_view name) {
  // Must resolve duplicates as build_name_table does, or a value would be sent to one field's
  // column with another field's type. The "text" default is not reached from the append, whose
  // names have been checked by then.
  std::string type = "text";
  for (const MetaField& f : meta.fields) {
    if (f.name == name || (f.semantic_path && *f.semantic_path == name)) type = f.type;
  }
  return type;
}

bool entry_names_field(const AppendFieldEntry& e, const MetaField& f) {
  return e.field_name == f.name || (f.semantic_path && e.field_name == *f.semantic_path);
}

// One appended row in field order, each field from the first entry naming it.
std::vector<std::string> row_in_field_order(const DataTableMeta& meta,
                                            const std::vector<AppendFieldEntry>& entries) {
  // Each field adds one cell, empty when no entry names it, so the row has the full table width.
  // If a field is named twice, with "1" and then "2", this gives "1", whereas
  // row_in_field_order_by_last gives "2".
  std::vector<std::string> row;
  for (const MetaField& f : meta.fields) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const AppendFieldEntry& e) { return entry_names_field(e, f); });
    row.push_back(it == entries.end() ? std::string() : it->value);
  }
  return row;
}

// The same for a table without rows: the last entry with the field's name, else the last with
// its semantic path.
std::vector<std::string> row_in_field_order_by_last(const DataTableMeta& meta,
                                                    const std::vector<AppendFieldEntry>& entries) {
  std::vector<std::string> row;
  for (const MetaField& f : meta.fields) {
    const std::string* value = nullptr;
    for (const AppendFieldEntry& e : entries) {
      if (e.field_name == f.name) value = &e.value;
    }
    // The semantic path is tried only when no entry used the field's name, so a name match wins
    // even over a later entry that gives the path.
    if (value == nullptr && f.semantic_path) {
      for (const AppendFieldEntry& e : entries) {
        if (e.field_name == *f.semantic_path) value = &e.value;
      }
    }
    row.push_back(value == nullptr ? std::string() : *value);
  }
  return row;
}

}  // namespace

// Adds rows below the last known one without altering the values of existing rows. The workbook is
// written first, the meta and source range are committed together next, and the mirror follows,
// extended in place when possible and rebuilt otherwise.
DataTableRowsWriteResult append_data_table_rows(const std::filesystem::path& profile_dir,
                                                const db::DbState& db,
                                                const AppendDataTableRowsParams& params) {
  TableState table = load_table_state(profile_dir, db, params.resource_id);
  const DataTableMeta& meta = table.meta;
  // Null marks rows typed by hand and has no file name to check.
  if (params.rel_path.text) rel_path_file_name(*params.rel_path.text);
  const auto names = build_name_table(meta);
  check_field_names(meta, names, params.rows);

  // The workbook is read first: a missing or foreign file is refused before anything is written,
  // and rows the meta does not know about (the workbook edited elsewhere) are never overwritten.
  WorkbookDataRows read = read_workbook_data_rows(table.workbook, meta);
  std::vector<TextRow>& existing = read.rows;
  // The larger count decides where new rows begin. With data starting at row 4, 5 rows in the meta
  // and 7 in the workbook, the first new row is 4 + 7 = 11, below the two rows the meta did not
  // count.
  const std::uint64_t existing_count =
      std::max<std::uint64_t>(meta_row_count(meta), existing.size());
  const auto first_new_row = static_cast<std::uint32_t>(meta.data_start_row + existing_count);
  const std::uint64_t n = params.rows.size();

  const std::optional<std::filesystem::path> tool = office::locate_ploverkit_executable();
  bool batch_sent = false;
  if (existing_count == 0 || !tool) {
    if (existing_count > 0) {
      warn(fmt::format("Ploverkit 不可用，{} 在进程内重写，原有格式将丢失",
                       table.workbook.string()));
    }
    // The meta may count more rows than were read. If it says 5 and the workbook gave 3, two empty
    // rows are added so that the appended ones land on first_new_row. Since existing_count is at
    // least the number of rows read, the resize cannot drop any.
    existing.resize(existing_count, TextRow(meta.fields.size()));
    for (const std::vector<AppendFieldEntry>& entries : params.rows) {
      // existing_count was fixed before the loop, so every row of one request follows the same
      // rule for repeated field names.
      existing.push_back(existing_count == 0 ? row_in_field_order_by_last(meta, entries)
                                             : row_in_field_order(meta, entries));
    }
    write_data_table_workbook(table.workbook,
                              workbook_for_rewrite(meta, table.header_footer, std::move(existing)));
  } else {
    std::vector<CellSetCommand> commands;
    for (std::size_t k = 0; k < params.rows.size(); ++k) {
      const auto row_number = static_cast<std::uint32_t>(first_new_row + k);
      for (const AppendFieldEntry& e : params.rows[k]) {
        // The target row lies below the existing data, so a blank value needs no command. If all
        // values are blank, no batch is sent, but the meta still grows by these rows.
        if (is_blank(e.value)) continue;
        commands.push_back({cell_address(meta.data_sheet, read.origin,
                                         names.find(e.field_name)->second, row_number),
                            e.value, field_type_named(meta, e.field_name)});
      }
    }
    if (!commands.empty()) {
      // A failed item leaves the meta and the index as they were: no range for unwritten rows.
      apply_cell_batch(*tool, profile_dir, table.workbook, commands, kBatchFailed,
                       forced_sync(db, params.resource_id, table.workbook));
      // Set only when apply_cell_batch returned without throwing; it later permits the incremental
      // mirror update.
      batch_sent = true;
    }
  }

  DataTableMeta next = meta;
  // With the first new row at 11 and three rows, the end becomes 13. An append without rows keeps
  // the old end and changes only the update time.
  if (n > 0) next.data_end_row = static_cast<std::uint32_t>(first_new_row + n - 1);
  next.updated_at = base::now_rfc3339_utc();
  {
    // This scope ends the guard before DbState is locked again for the mirror. The transaction is
    // declared after the guard, so it is destroyed first, while the connection is still held.
    auto conn = db::lock_db(db);
    std::optional<sqlite::Transaction> tx;
    // An immediate transaction takes SQLite's write lock at once, so contention with another
    // writer shows up here under this prefix and not at a later statement. The optional lets the
    // begin run inside the wrapper while the transaction outlives it.
    with_sql_error_prefix("开启事务失败: ",
                          [&] { tx.emplace(*conn, sqlite::Behavior::Immediate); });
    save_data_table_meta(*conn, params.resource_id, next);
    // A range is recorded only when both the source id and its name are given and at least one row
    // was added. Its bounds are inclusive and match the count: rows 11 to 13 with a count of 3.
    if (params.source_file_resource_id && params.source_file_name && n > 0) {
      const std::string created_at = base::now_rfc3339_utc();
      insert_source_range(
          *conn, {append_range_id(created_at), params.resource_id, *params.source_file_resource_id,
                  *params.source_file_name, first_new_row, next.data_end_row,
                  static_cast<std::int64_t>(n), created_at});
    }
    with_sql_error_prefix("提交事务失败: ", [&] { tx->commit(); });
  }

  // The workbook, meta and range are settled by now, so an error from the mirror work below does
  // not undo the append.
  auto conn = db::lock_db(db);
  DataTableRowsWriteResult result{params.resource_id, 0, {}, first_new_row};
  if (batch_sent) {
    std::vector<AppendedRow> rows;
    for (const std::vector<AppendFieldEntry>& entries : params.rows) {
      AppendedRow row;
      for (const AppendFieldEntry& e : entries) row.emplace_back(e.field_name, e.value);
      rows.push_back(std::move(row));
    }
    try {
      const std::uint64_t inserted =
          append_rows_to_mirror(*conn, params.resource_id, meta.fields, rows, table.workbook);
      // The count has its own handler because the rows are already in the mirror: a failed count
      // should not set off a full rebuild, and the number of inserted rows is reported in its
      // place.
      try {
        result.row_count = load_mirror_row_count(*conn, params.resource_id);
      } catch (const Error&) {
        result.row_count = static_cast<std::int64_t>(inserted);
      }
      result.synced_at = base::now_rfc3339_utc();
      return result;
    } catch (const Error& e) {
      // The error is only reported, and control falls through to the full rebuild, which does not
      // depend on what the incremental step left behind.
      warn("append_rows_to_mirror 增量同步失败,fallback 到全量同步: " + e.text());
    }
  }
  // Reached after a whole rewrite, after an append that sent no commands, or after the incremental
  // update failed. An error here goes to the caller, as there is no further fallback.
  const MirrorSyncOutcome synced = sync_xlsx_to_sqlite(*conn, table.workbook, params.resource_id,
                                                       MirrorRebuild::Always, SidecarColumns::Keep);
  result.row_count = synced.row_count;
  result.synced_at = synced.synced_at;
  return result;
}

}  // namespace tallow::data_table

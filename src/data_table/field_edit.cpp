/*
 * Turns a new field list into a rewritten workbook plus matching stored meta, source-row ranges
 * and mirror table. The state is loaded first, cells are rearranged in memory by field id, and a
 * complete new file is staged before anything stored is touched. From then on a single connection
 * lock covers the swap and the mirror rebuild. The file system cannot join a SQLite transaction,
 * so a hard link to the old workbook stands in for its rollback, and a second transaction reverses
 * the meta when the mirror rebuild fails.
 */
#include "data_table/field_edit.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "data_table/backup.h"
#include "data_table/extraction_commit.h"
#include "data_table/field_identity.h"
#include "data_table/header_footer.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror.h"
#include "data_table/mirror_sync.h"
#include "data_table/parser.h"
#include "data_table/row_writers.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/table_rows.h"
#include "data_table/workbook_record.h"
#include "data_table/workbook_writer.h"
#include "db/data_table_names.h"
#include "db/data_table_write_lock.h"

namespace tallow::data_table {

namespace fs = std::filesystem;

namespace {

struct EditState {
  DataTableMeta meta;
  std::optional<DataTableHeaderFooter> header_footer;
  fs::path workbook;
};

// The connection lock ends with this function, so reading and writing the workbook later does not
// hold up other users of the database.
EditState load_edit_state(const fs::path& profile_dir, const db::DbState& db,
                          const std::string& resource_id) {
  auto conn = db::lock_db(db);
  std::optional<DataTableMeta> meta = load_data_table_meta(*conn, resource_id);
  if (!meta) throw Error(fmt::format("数据表 {} 无 sidecar JSON,可能不是数据表", resource_id));
  std::optional<DataTableHeaderFooter> header_footer;
  try {
    header_footer = load_data_table_header_footer(*conn, resource_id);
  } catch (const Error&) {
    header_footer.reset();  // an unreadable row counts as none, as for the row writers
  }
  fs::path workbook = locate_data_table_workbook(*conn, profile_dir, resource_id, "查询资源失败: ");
  return {std::move(*meta), std::move(header_footer), std::move(workbook)};
}

// The error_code overload does not throw on a failed lookup; a path that cannot be examined counts
// as missing.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Every data row in stored field order: from the workbook, or from the mirror without one.
std::vector<TextRow> read_current_rows(const db::DbState& db, const EditState& state,
                                       const std::string& resource_id) {
  // The stored meta is passed, not the edited one, because the file on disk still has the old
  // layout.
  if (file_exists(state.workbook)) return read_workbook_data_rows(state.workbook, state.meta).rows;
  auto conn = db::lock_db(db);
  return load_mirror_table_rows(*conn, db::mirror_table_name(resource_id), MirrorRowLimit::All);
}

// For each new field, the stored position its cells come from; none for a new field.
std::vector<std::optional<std::size_t>> source_positions(const DataTableMeta& stored,
                                                         const std::vector<MetaField>& next) {
  // Fields without an id are not entered, and emplace keeps the first position of a repeated id.
  // With stored ids a, b, c and new fields c, (no id), a, the result is 2, none, 0.
  std::map<std::string, std::size_t, std::less<>> position;
  for (std::size_t j = 0; j < stored.fields.size(); ++j) {
    if (stored.fields[j].field_id) position.emplace(*stored.fields[j].field_id, j);
  }
  std::vector<std::optional<std::size_t>> from;
  for (const MetaField& f : next) {
    const auto it = f.field_id ? position.find(*f.field_id) : position.end();
    from.push_back(it == position.end() ? std::nullopt : std::optional<std::size_t>(it->second));
  }
  return from;
}

std::vector<TextRow> move_cells(const std::vector<TextRow>& rows,
                                const std::vector<std::optional<std::size_t>>& from) {
  std::vector<TextRow> out;
  out.reserve(rows.size());
  for (const TextRow& row : rows) {
    // Each output row gets one cell per new field. A cell keeps its default value when the field
    // is new or the stored row is too short: positions 2, none, 0 applied to the row [x, y] give
    // two default cells and then x.
    TextRow next(from.size());
    for (std::size_t k = 0; k < from.size(); ++k) {
      if (from[k] && *from[k] < row.size()) next[k] = row[*from[k]];
    }
    out.push_back(std::move(next));
  }
  return out;
}

// The meta of the rewritten workbook: the writer's layout (sheet "数据", data right below the
// header) and the new fields.
DataTableMeta edited_meta(const DataTableMeta& stored, std::vector<MetaField> fields,
                          const std::optional<std::string>& description, std::size_t rows) {
  DataTableMeta next = stored;
  next.fields = std::move(fields);
  if (description) next.description = description;
  next.updated_at = base::now_rfc3339_utc();
  next.data_columns.clear();
  for (const MetaField& f : next.fields) next.data_columns.push_back(f.column);
  // The layout test reads next.fields, so the new fields must already be in place here. Two header
  // rows survive only if the stored table had two.
  const std::uint32_t header_rows =
      next.header_rows == 2 && has_two_row_group_layout(next) ? 2 : 1;
  next.data_sheet = "数据";
  next.header_row = 1;
  next.data_start_row = header_rows + 1;
  // The end row is inclusive: two header rows and 10 data rows give 3 to 12. Without data rows the
  // end lies one before the start, for example 2 and 1.
  next.data_end_row = static_cast<std::uint32_t>(next.data_start_row + rows) - 1;
  return next;
}

// Source-row ranges follow their rows when the rewrite moves the data area up or down.
void shift_source_ranges(sqlite::Connection& conn, const std::string& resource_id,
                         std::int64_t delta) {
  // When the data start moves from row 5 to row 2, delta is -3 and a stored range 7 to 9 becomes 4
  // to 6.
  if (delta == 0) return;
  with_sql_error_prefix("更新来源行号失败: ", [&] {
    conn.execute(
        "UPDATE data_table_file_rows SET start_row = start_row + ?2, end_row = end_row + ?2 "
        "WHERE data_table_resource_id = ?1",
        resource_id, delta);
  });
}

// A name in the workbook's folder for a file that is renamed into place later (the temporary
// sweep removes it when the process dies first).
fs::path reserve_name_beside(const fs::path& workbook) {
  base::TempFileBeside file = base::create_temp_file_beside(workbook);
  return file.path;
}

// The old workbook under a second name, so it can be put back in one rename.
class KeptWorkbook {
 public:
  // A missing workbook leaves kept_ empty, which restore() takes to mean that there was no old
  // file.
  explicit KeptWorkbook(const fs::path& workbook) : workbook_(workbook) {
    if (!file_exists(workbook)) return;
    kept_ = reserve_name_beside(workbook);
    // link() refuses a name that already exists, so the reserved file has to go first.
    base::remove_quietly(kept_);
    if (::link(workbook.c_str(), kept_.c_str()) != 0) {
      // errno is saved at once because the calls that build the message may overwrite it.
      const int err = errno;
      kept_.clear();
      throw Error("替换 XLSX 失败: " + workbook.string() + " - " + base::os_error_text(err));
    }
  }
  ~KeptWorkbook() {
    if (!kept_.empty()) base::remove_quietly(kept_);
  }
  KeptWorkbook(const KeptWorkbook&) = delete;
  KeptWorkbook& operator=(const KeptWorkbook&) = delete;

  // Puts the old workbook back (or removes the new one when there was none).
  void restore() noexcept {
    // Call restore() at most once: after a successful rename kept_ is empty, and a second call
    // would take this branch and delete the workbook just put back.
    if (kept_.empty()) {
      base::remove_quietly(workbook_);
      return;
    }
    if (::rename(kept_.c_str(), workbook_.c_str()) == 0) kept_.clear();
  }

 private:
  fs::path workbook_;
  fs::path kept_;
};

void warn_backup_failed(const fs::path& workbook) {
  // Without a workbook there is nothing to back up, and no warning is written.
  if (!file_exists(workbook)) return;
  try {
    backup_data_table_file(workbook);
  } catch (const Error& e) {
    base::write_stderr_line("update_data_table_fields: 备份失败(继续执行): " + e.text() + "\n");
  }
}

}  // namespace

void assign_new_field_ids(sqlite::Connection& conn, std::string_view resource_id,
                          DataTableMeta& meta) {
  // Existing ids are gathered before any new one is derived, so a new field cannot take the id of
  // a field further down the list. An empty id counts as no id.
  std::set<std::string, std::less<>> taken;
  for (const MetaField& f : meta.fields) {
    if (f.field_id && !f.field_id->empty()) taken.insert(*f.field_id);
  }
  with_sql_error_prefix("查询字段注册表失败: ", [&] {
    if (!conn.table_exists("data_table_field_registry")) return;
    sqlite::Statement stmt = conn.prepare(
        "SELECT field_id FROM data_table_field_registry WHERE data_table_resource_id = ?1");
    stmt.bind(1, resource_id);
    while (stmt.step()) taken.insert(stmt.get<std::string>(0));
  });
  for (MetaField& f : meta.fields) {
    if (f.field_id && !f.field_id->empty()) continue;
    f.field_id = derive_free_field_id(resource_id, f.column, taken);
    // Recording each new id keeps the following fields in this loop from receiving it too.
    taken.insert(*f.field_id);
  }
}

void update_data_table_fields(const fs::path& profile_dir, const db::DbState& db,
                              const std::string& resource_id, const std::vector<FieldDef>& defs,
                              const std::optional<std::string>& description) {
  // Held until the function returns. Recovery runs under it and before the state is loaded, so the
  // edit starts from the recovered table.
  db::DataTableWriterLock writer(resource_id);
  recover_unfinished_commits_of_table(profile_dir, db, resource_id);
  const EditState state = load_edit_state(profile_dir, db, resource_id);
  std::vector<MetaField> fields = require_field_ids_present(state.meta, defs);
  {
    // The group check runs on a copy that has the new field order but is otherwise the stored
    // meta.
    DataTableMeta regrouped = state.meta;
    regrouped.fields = fields;
    if (!has_two_row_group_layout(regrouped)) {
      throw Error("字段排序会拆分父级分组，已拒绝保存；请保持同组字段连续");
    }
  }
  // Positions are worked out before new ids are assigned, so a new field without an id matches no
  // stored column, and before fields is moved from below.
  const std::vector<TextRow> rows =
      move_cells(read_current_rows(db, state, resource_id), source_positions(state.meta, fields));
  DataTableMeta next = edited_meta(state.meta, std::move(fields), description, rows.size());
  {
    auto conn = db::lock_db(db);
    assign_new_field_ids(*conn, resource_id, next);
  }
  refuse_locked_workbook(state.workbook);
  warn_backup_failed(state.workbook);

  // Declared before conn, so its destructor runs after the connection lock below has been
  // released.
  const RecordWorkbookOnExit record(profile_dir, db, resource_id);
  const fs::path staged = reserve_name_beside(state.workbook);
  // Removes the staged file on every early exit; after a successful rename that name is gone and
  // there is nothing left to remove.
  struct RemoveStaged {
    const fs::path& path;
    ~RemoveStaged() { base::remove_quietly(path); }
  } remove_staged{staged};
  write_data_table_workbook(staged, workbook_for_rewrite(next, state.header_footer, rows));

  // This lock stays held through the swap, the mirror rebuild and any restoring, so other users of
  // the connection do not see a half-finished edit.
  auto conn = db::lock_db(db);
  KeptWorkbook kept(state.workbook);
  {
    // The optional lets the transaction be opened inside the prefixing lambda and still live to
    // the end of this block.
    std::optional<sqlite::Transaction> tx;
    // Immediate takes SQLite's write lock at the start, so contention with another writer shows
    // before the workbook is replaced.
    with_sql_error_prefix("开启事务失败: ",
                          [&] { tx.emplace(*conn, sqlite::Behavior::Immediate); });
    save_data_table_meta(*conn, resource_id, next);
    shift_source_ranges(*conn, resource_id,
                        std::int64_t{next.data_start_row} - std::int64_t{state.meta.data_start_row});
    // The rename comes after the SQL statements, so a failure in one of them leaves the old
    // workbook in place. Only the commit can still fail afterwards, and that case restores the
    // file.
    if (::rename(staged.c_str(), state.workbook.c_str()) != 0) {
      throw Error("替换 XLSX 失败: " + state.workbook.string() + " - " +
                  base::os_error_text(errno));
    }
    try {
      with_sql_error_prefix("提交事务失败: ", [&] { tx->commit(); });
    } catch (const Error&) {
      kept.restore();
      throw;
    }
  }
  // The first transaction's block has closed by now, which the rebuild needs because SQLite does
  // not nest transactions.
  try {
    sync_xlsx_to_sqlite(*conn, state.workbook, resource_id, MirrorRebuild::Always,
                        SidecarColumns::Keep);
  } catch (const Error&) {
    // The mirror's own transaction rolled back: putting the workbook and the meta back leaves
    // all three as they were before the edit.
    kept.restore();
    // The reversed difference undoes the first shift: a change from row 5 to row 2 moved ranges by
    // -3, and this moves them by +3. A failure here is only logged, so the caller still receives
    // the mirror's error.
    try {
      std::optional<sqlite::Transaction> tx;
      tx.emplace(*conn, sqlite::Behavior::Immediate);
      save_data_table_meta(*conn, resource_id, state.meta);
      shift_source_ranges(
          *conn, resource_id,
          std::int64_t{state.meta.data_start_row} - std::int64_t{next.data_start_row});
      tx->commit();
    } catch (const Error& e) {
      base::write_stderr_line("update_data_table_fields: 恢复旧 meta 失败: " + e.text() + "\n");
    }
    throw;
  }
}

}  // namespace tallow::data_table

/*
 * Saves the rows of a data table together with the deletion of some of them, and puts the table
 * back if that fails. A save that deletes rows first copies the workbook and remembers meta and
 * source ranges, then writes the rows, then renumbers the ranges in a transaction. On an error the
 * copy is restored first, then meta and ranges, and last the mirror, which is rebuilt from the
 * restored workbook. The snapshot file is removed once the outcome is settled, and stays on disk
 * only if the restore itself fails or the removal does.
 */
#include "data_table/row_mutations.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/file_copy.h"
#include "base/ids.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror_sync.h"
#include "data_table/run_invalidation.h"
#include "data_table/sql_error_prefix.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(SaveRowsWithDeletionsParams, "SaveRowsWithDeletionsParams",
                          field("workspaceId", &SaveRowsWithDeletionsParams::workspace_id),
                          field("resourceId", &SaveRowsWithDeletionsParams::resource_id),
                          field("relPath", &SaveRowsWithDeletionsParams::rel_path),
                          field("rows", &SaveRowsWithDeletionsParams::rows),
                          defaulted("deletedExcelRows",
                                    &SaveRowsWithDeletionsParams::deleted_excel_rows))
TALLOW_JSON_DEFINE_RECORD(SaveRowsWithDeletionsResult, "SaveRowsWithDeletionsResult",
                          field("resource_id", &SaveRowsWithDeletionsResult::resource_id),
                          field("row_count", &SaveRowsWithDeletionsResult::row_count),
                          field("synced_at", &SaveRowsWithDeletionsResult::synced_at),
                          field("cleared_file_ids", &SaveRowsWithDeletionsResult::cleared_file_ids))

namespace {

// A failure here is written to stderr and not thrown, because the save or the restore has already
// finished and a leftover copy does not change its outcome.
void remove_snapshot(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    base::write_stderr_line(fmt::format("删除删行恢复快照失败（将保留供人工恢复）: {}: {}\n",
                                        path.string(), ec.message()));
  }
}

}  // namespace

// Must run before the first write of the mutation, since it records the present state as the one
// to return to. Any failure here throws while the table is still untouched.
RowMutationSnapshot create_row_mutation_snapshot(const std::filesystem::path& profile_dir,
                                                 const db::DbState& db,
                                                 const SaveRowsWithDeletionsParams& params) {
  rel_path_file_name(params.rel_path);
  RowMutationSnapshot snapshot;
  {
    auto conn = db::lock_db(db);
    // Path, meta and ranges are read under one lock so that they describe the same moment; the
    // file is copied after the lock is released.
    snapshot.workbook = locate_data_table_workbook(*conn, profile_dir, params.resource_id,
                                                   "查询资源所属容器失败: ");
    std::optional<DataTableMeta> meta = load_data_table_meta(*conn, params.resource_id);
    if (!meta) throw Error("数据表缺少元数据，无法创建删行恢复快照");
    snapshot.meta = std::move(*meta);
    snapshot.ranges = read_table_source_ranges(
        *conn, params.resource_id,
        {"准备来源范围快照失败: ", "读取来源范围快照失败: ", "汇总来源范围快照失败: "});
  }
  const std::filesystem::path folder = profile_dir / "row-mutation-snapshots";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error("创建删行恢复目录失败: " + ec.message());
  // A fresh UUID for each snapshot keeps a later mutation from colliding with a copy that was
  // retained after a failed restore.
  snapshot.snapshot = folder / (base::new_uuid_v4() + ".xlsx.bak");
  try {
    base::copy_file_new(snapshot.workbook, snapshot.snapshot);
  } catch (const Error& e) {
    throw Error("创建删行 XLSX 快照失败: " + e.text());
  }
  return snapshot;
}

// Works in three stages that are not atomic together: the workbook file, then meta and ranges in
// one transaction, then the mirror. Each stage throws with its own text, and the earlier ones stay
// done, so the copy must be kept until this returns.
void restore_table_from_copy(const db::DbState& db, std::string_view resource_id,
                             const std::filesystem::path& workbook,
                             const std::filesystem::path& copy, const DataTableMeta& meta,
                             const std::vector<SourceRange>& ranges,
                             const TableRestoreTexts& texts, CopyRestore how) {
  // Linking takes no flush option here, so that choice is for a copy already flushed to disk; the
  // byte copy asks for the flush itself.
  try {
    if (how == CopyRestore::kLinkFlushedCopy) {
      base::link_file_atomic(copy, workbook);
    } else {
      base::copy_file_atomic(copy, workbook, base::ExistingTarget::Replace, base::Flush::Yes);
    }
  } catch (const Error& e) {
    throw Error(std::string(texts.copy) + e.text());
  }
  {
    auto conn = db::lock_db(db);
    std::optional<sqlite::Transaction> tx;
    with_sql_error_prefix(texts.begin, [&] { tx.emplace(*conn, sqlite::Behavior::Immediate); });
    save_data_table_meta(*conn, resource_id, meta);
    // Only the ranges the write changed go and come back: their triggers archive and revive the
    // row identities one row at a time, and an unchanged range already holds its own.
    const std::vector<SourceRange> current =
        read_table_source_ranges(*conn, resource_id, {texts.clear, texts.clear, texts.clear});
    const auto kept_in = [](const std::vector<SourceRange>& list, const SourceRange& r) {
      return std::find(list.begin(), list.end(), r) != list.end();
    };
    // Ranges are compared as whole values, so one whose bounds were changed is on neither side's
    // kept list: its current row is deleted here and its saved form inserted below. Deleting first
    // gets the old row out of the way of the saved one.
    for (const SourceRange& r : current) {
      if (kept_in(ranges, r)) continue;
      with_sql_error_prefix(texts.clear, [&] {
        conn->execute("DELETE FROM data_table_file_rows WHERE id = ?1", r.id);
      });
    }
    for (const SourceRange& r : ranges) {
      if (!kept_in(current, r)) insert_source_range(*conn, r, texts.insert);
    }
    with_sql_error_prefix(texts.commit, [&] { tx->commit(); });
  }
  // The lock was released with the block above and is taken anew. The mirror comes last because it
  // is read from the workbook, which has to be back in place by then.
  auto conn = db::lock_db(db);
  try {
    sync_xlsx_to_sqlite(*conn, workbook, resource_id, MirrorRebuild::Always, SidecarColumns::Keep);
  } catch (const Error& e) {
    throw Error(std::string(texts.mirror) + e.text());
  }
}

void restore_row_mutation_snapshot(const db::DbState& db, std::string_view resource_id,
                                   const RowMutationSnapshot& snapshot) {
  // The texts are matched by position, in the order copy, begin, clear, insert, commit, mirror.
  // Copying bytes leaves the snapshot a file of its own, still there for a manual recovery if a
  // later stage fails.
  restore_table_from_copy(db, resource_id, snapshot.workbook, snapshot.snapshot, snapshot.meta,
                          snapshot.ranges,
                          {"恢复删行前 XLSX 快照失败: ", "开启删行恢复事务失败: ",
                           "清理待恢复来源范围失败: ", "恢复来源范围失败: ",
                           "提交删行恢复事务失败: ", "恢复删行前 SQLite 镜像失败: "},
                          CopyRestore::kCopyBytes);
}

// Opens no transaction of its own: the renumbering and the invalidation of runs belong together,
// so the caller has to wrap the call in one. Returns the files that lost their last range.
std::vector<std::string> apply_deleted_rows_to_source_ranges(
    sqlite::Connection& conn, std::string_view data_table_id,
    const std::vector<std::int64_t>& deleted_rows) {
  // Excel rows count from 1, so smaller numbers are dropped: {0, 3, -1} leaves {3}.
  std::vector<std::int64_t> kept;
  std::copy_if(deleted_rows.begin(), deleted_rows.end(), std::back_inserter(kept),
               [](std::int64_t r) { return r >= 1; });
  if (kept.empty()) return {};
  // The owners are read before and after the renumbering, and the difference is what was cleared:
  // {a, b} before and {a} after gives b. set_difference needs sorted input, which std::set
  // provides.
  const std::set<std::string> before = collect_source_file_ids(conn, data_table_id);
  renumber_data_table_file_rows(conn, data_table_id, kept, {});
  const std::set<std::string> after = collect_source_file_ids(conn, data_table_id);
  std::vector<std::string> cleared;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(cleared));
  const std::string now = base::now_rfc3339_utc();
  for (const std::string& file : cleared) {
    invalidate_extraction_runs_of_pair(conn, file, data_table_id, now);
  }
  return cleared;
}

SaveRowsWithDeletionsResult save_rows_with_deletions(const std::filesystem::path& profile_dir,
                                                     const db::DbState& db,
                                                     const SaveRowsWithDeletionsParams& params) {
  // The same test as the filter in apply_deleted_rows_to_source_ranges, so a snapshot is made
  // exactly when the ranges may be renumbered.
  const bool deletes =
      std::any_of(params.deleted_excel_rows.begin(), params.deleted_excel_rows.end(),
                  [](std::int64_t r) { return r >= 1; });
  std::optional<RowMutationSnapshot> snapshot;
  if (deletes) snapshot = create_row_mutation_snapshot(profile_dir, db, params);
  try {
    // No lock is held across this call. The ranges are adjusted only after the rows have been
    // written, so an error in that later step has to undo a finished save.
    const DataTableRowsWriteResult saved = save_data_table_rows(
        profile_dir, db, {params.workspace_id, params.resource_id, params.rel_path, params.rows});
    SaveRowsWithDeletionsResult result{saved.resource_id, saved.row_count, saved.synced_at, {}};
    // A list holding nothing but numbers below 1 still gets here, but then the transaction commits
    // without a change and no file is cleared.
    if (!params.deleted_excel_rows.empty()) {
      auto conn = db::lock_db(db);
      std::optional<sqlite::Transaction> tx;
      with_sql_error_prefix("开启删行来源事务失败: ",
                            [&] { tx.emplace(*conn, sqlite::Behavior::Immediate); });
      result.cleared_file_ids =
          apply_deleted_rows_to_source_ranges(*conn, params.resource_id, params.deleted_excel_rows);
      with_sql_error_prefix("提交删行来源事务失败: ", [&] { tx->commit(); });
    }
    // Removed only after the commit, because until then an error still needs the copy.
    if (snapshot) remove_snapshot(snapshot->snapshot);
    return result;
  } catch (const UnreadableWorkbook&) {
    // Refused before anything was written: there is nothing to put back.
    if (snapshot) remove_snapshot(snapshot->snapshot);
    // The bare throw keeps the exception type, so the caller can still tell an unreadable workbook
    // from a failed save.
    throw;
  } catch (const Error& e) {
    // A save without deletions took no snapshot, so its error goes on unchanged and nothing is
    // rolled back here.
    if (!snapshot) throw;
    try {
      restore_row_mutation_snapshot(db, params.resource_id, *snapshot);
    } catch (const Error& r) {
      // Leaves without remove_snapshot, so the copy named in the message stays on disk. The text
      // carries the restore error, not the one that made the save fail.
      throw Error(
          fmt::format("保存失败且自动恢复未完成: {}; 恢复快照保留在 {}，请联系支持人员恢复。",
                      r.text(), snapshot->snapshot.string()));
    }
    remove_snapshot(snapshot->snapshot);
    // The table is back in its earlier state, but the caller must still learn that the save did
    // not happen, so the first error is thrown with that said in front.
    throw Error("保存失败，已恢复删行前的数据表状态: " + e.text());
  }
}

}  // namespace tallow::data_table

#pragma once
// Saves with deletions: the whole-table save, then the source-row index brought in line with the
// deleted sheet rows, under a recovery snapshot that puts the workbook, the meta, the index and
// the mirror back when any step fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data_table/meta.h"
#include "data_table/row_writers.h"
#include "data_table/source_rows.h"
#include "db/state.h"
#include "json/codec.h"

namespace tallow::data_table {

struct SaveRowsWithDeletionsParams {
  std::string workspace_id;
  std::string resource_id;
  std::string rel_path;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::int64_t> deleted_excel_rows;  // sheet rows the deleted rows had
};
TALLOW_JSON_DECLARE_RECORD(SaveRowsWithDeletionsParams);

struct SaveRowsWithDeletionsResult {
  std::string resource_id;
  std::int64_t row_count = 0;
  std::string synced_at;
  std::vector<std::string> cleared_file_ids;  // files that lost their last range, ascending
};
TALLOW_JSON_DECLARE_RECORD(SaveRowsWithDeletionsResult);

struct RowMutationSnapshot {
  DataTableMeta meta;
  std::vector<SourceRange> ranges;
  std::filesystem::path workbook;
  std::filesystem::path snapshot;  // the copy in "row-mutation-snapshots"
};

// Copies the workbook into the profile's "row-mutation-snapshots" folder and keeps the meta and
// every range. Throws "无效的 rel_path: …", the meta loader's text, "数据表缺少元数据，无法创建删行恢复
// 快照", "准备来源范围快照失败: …", "读取来源范围快照失败: …", "汇总来源范围快照失败: …", "创建删行恢复
// 目录失败: …" or "创建删行 XLSX 快照失败: …".
RowMutationSnapshot create_row_mutation_snapshot(const std::filesystem::path& profile_dir,
                                                 const db::DbState& db,
                                                 const SaveRowsWithDeletionsParams& params);

// The failure texts of one kind of table restore, each followed by the underlying error.
struct TableRestoreTexts {
  std::string_view copy;    // the workbook copy
  std::string_view begin;   // "BEGIN IMMEDIATE"
  std::string_view clear;   // deleting the table's ranges
  std::string_view insert;  // re-inserting a saved range
  std::string_view commit;  // "COMMIT"
  std::string_view mirror;  // the forced mirror rebuild
};

// How the workbook gets the copy's bytes back.
enum class CopyRestore {
  kCopyBytes,  // a flushed copy of the bytes; the copy stays a file of its own
  // The copy itself takes the workbook's name (a hard link renamed into place, the bytes not
  // written again), for a copy already flushed to disk that is deleted right after the restore.
  kLinkFlushedCopy,
};

// Puts a table back from a byte copy of its workbook and its saved meta and ranges: the workbook
// by temporary file and rename (flushed), then the meta and every range (under their own ids) in
// one transaction, where a range the write left exactly as saved stays untouched, then, with DbState taken again, a forced mirror rebuild. The caller holds the
// table's writer lock, not DbState. Throws `texts` + the cause, "db lock poisoned: …" or the meta
// store's text; running it again with the same inputs gives the same end state.
void restore_table_from_copy(const db::DbState& db, std::string_view resource_id,
                             const std::filesystem::path& workbook,
                             const std::filesystem::path& copy, const DataTableMeta& meta,
                             const std::vector<SourceRange>& ranges,
                             const TableRestoreTexts& texts, CopyRestore how);

// Puts the snapshot back: the workbook by temporary file and rename, then the meta and the ranges
// in one transaction, then the mirror. Throws "恢复删行前 XLSX 快照失败: …", "开启删行恢复事务失败:
// …", the meta store's text, "清理待恢复来源范围失败: …", "恢复来源范围失败: …", "提交删行恢复事务失败:
// …" or "恢复删行前 SQLite 镜像失败: …".
void restore_row_mutation_snapshot(const db::DbState& db, std::string_view resource_id,
                                   const RowMutationSnapshot& snapshot);

// Renumbers the table's ranges over the deleted rows (those of 1 or more) and invalidates the
// runs of every file that lost its last range; answers those files, ascending. Runs inside the
// caller's transaction.
std::vector<std::string> apply_deleted_rows_to_source_ranges(
    sqlite::Connection& conn, std::string_view data_table_id,
    const std::vector<std::int64_t>& deleted_rows);

// The command's core; the caller holds the table's writer lock. Throws the save's or the index
// step's error unchanged when no snapshot was taken, and the save's refusal of a workbook that
// cannot be read (nothing written, the snapshot removed); with a snapshot otherwise,
// "保存失败，已恢复删行前的数据表状态: …" after a complete restore, or "保存失败且自动恢复未完成: …;
// 恢复快照保留在 …，请联系支持人员恢复。".
SaveRowsWithDeletionsResult save_rows_with_deletions(const std::filesystem::path& profile_dir,
                                                     const db::DbState& db,
                                                     const SaveRowsWithDeletionsParams& params);

}  // namespace tallow::data_table

#pragma once
// After a crash: a process killed between a data table's workbook write and its mirror's rebuild
// leaves the workbook ahead of the mirror. The pass below, run after a profile is activated,
// brings every such mirror in line with its workbook.
#include <chrono>
#include <cstddef>
#include <filesystem>

#include "db/state.h"
#include "mutations/recovery.h"

namespace tallow::data_table {

struct StaleMirrorCounts {
  std::size_t tables = 0;  // data tables looked at
  std::size_t synced = 0;  // mirrors rebuilt from their workbooks
  std::size_t failed = 0;  // tables whose workbook is missing or cannot be read, left as they were
};

// Rebuilds the mirror of every data table whose workbook's stamp (last-write second and size)
// differs from the one its mirror was built from, or that has none, and records the workbook's
// size and time in the catalogue (data_table/workbook_record.h) when they differ from the file's.
// Each table is handled under its writer lock, with DbState locked only for its own statements;
// a table that fails is written to the standard error stream and counted, and the pass goes on.
// Throws tallow::Error "查询数据表列表失败: …" only when the tables cannot be listed.
StaleMirrorCounts sync_stale_mirrors(const std::filesystem::path& profile_dir,
                                     const db::DbState& db);

struct HalfMadeTableCounts {
  std::size_t finished = 0;  // workbooks given their meta, mirror, page header and footer
  std::size_t removed = 0;   // rows whose workbook was never written, removed for good
};

// What a creation killed half-way by an older version left (it committed the row first, then
// wrote the workbook, then the meta): among the rows with the data table media type, no recorded
// size and no meta, created before `created_before` (so none of a creation still running), a row
// without its workbook is removed for good through the one permanent deletion path (the write
// gate held exclusively), and one whose workbook has a data table's sheets ("数据", "说明",
// "图表") is finished as a creation would have (finish_half_made_table, under the table's writer
// lock). Each candidate is checked again under DbState before it is changed; a table that fails
// is written to the standard error stream and left. Throws tallow::Error "查询数据表列表失败: …"
// only when the candidates cannot be listed.
HalfMadeTableCounts settle_half_made_tables(const std::filesystem::path& profile_dir,
                                            const db::DbState& db,
                                            std::chrono::system_clock::time_point created_before);

// The data table steps of the recovery after a profile activation, run after
// mutations::recover_profile and before recover_commits (data_table/extraction_commit.h): the
// half-made tables are settled, then the stale mirrors synced, and their counts written into the
// pass's `report` (the data_tables_* fields of its log line). Nothing when the pass stopped. A step
// whose tables cannot be listed writes why to the standard error stream and the other still runs;
// never throws.
void settle_data_tables(const db::DbState& db, const std::filesystem::path& profile_dir,
                        std::chrono::system_clock::time_point activation_began,
                        mutations::RecoveryReport& report) noexcept;

}  // namespace tallow::data_table

#pragma once
// After a crash: a process killed between a data table's workbook write and its mirror's rebuild
// leaves the workbook ahead of the mirror. The pass below, run after a profile is activated,
// brings every such mirror in line with its workbook.
#include <cstddef>
#include <filesystem>

#include "db/state.h"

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

}  // namespace tallow::data_table

#pragma once
// The catalogue's record of a data table's workbook after a writer replaced it: the resources row
// takes the file's size and modification time, and the manifest is rewritten from that row.
#include <filesystem>
#include <string>
#include <string_view>

#include "db/state.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

// Records the table's workbook, with DbState held by the caller. A failure (no row, no file, a
// manifest that cannot be written) is written to the standard error stream and changes nothing
// else: the workbook and the mirror already hold the write, and the next writer or the recovery
// pass after a restart records the file again. Never throws.
void record_workbook_file(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                          std::string_view resource_id) noexcept;

// The same, locking DbState for its own statements.
void record_workbook_file(const std::filesystem::path& profile_dir, const db::DbState& db,
                          std::string_view resource_id) noexcept;

// Records the workbook when the scope ends, however it ends: a write that failed half-way may
// have replaced the file already.
class RecordWorkbookOnExit {
 public:
  RecordWorkbookOnExit(const std::filesystem::path& profile_dir, const db::DbState& db,
                       std::string_view resource_id)
      : profile_dir_(profile_dir), db_(db), resource_id_(resource_id) {}
  ~RecordWorkbookOnExit() { record_workbook_file(profile_dir_, db_, resource_id_); }
  RecordWorkbookOnExit(const RecordWorkbookOnExit&) = delete;
  RecordWorkbookOnExit& operator=(const RecordWorkbookOnExit&) = delete;

 private:
  const std::filesystem::path& profile_dir_;
  const db::DbState& db_;
  std::string resource_id_;
};

}  // namespace tallow::data_table

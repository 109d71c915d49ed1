#include "data_table/mirror_recovery.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stderr_line.h"
#include "data_table/mirror_sync.h"
#include "data_table/row_writers.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/workbook_record.h"
#include "data_table/write_lock.h"

namespace tallow::data_table {

namespace {

std::vector<std::string> list_data_tables(const db::DbState& db) {
  auto conn = db::lock_db(db);
  return with_sql_error_prefix("查询数据表列表失败: ", [&] {
    return conn->query_map(
        "SELECT f.file_id FROM file_recognition_results f JOIN resources r ON r.id = f.file_id"
        " WHERE r.kind = 'file' AND f.data_table_meta IS NOT NULL AND f.data_table_meta <> ''"
        " ORDER BY f.file_id",
        [](sqlite::Statement& s) { return s.get<std::string>(0); });
  });
}

// Whether the resources row's size differs from the workbook's.
bool recorded_size_differs(sqlite::Connection& conn, std::string_view resource_id,
                           const std::filesystem::path& workbook) {
  struct stat st {};
  if (::stat(workbook.c_str(), &st) != 0) return false;
  const std::optional<std::int64_t> recorded = conn.query_row(
      "SELECT size_bytes FROM resources WHERE id = ?1",
      [](sqlite::Statement& s) { return s.get<std::optional<std::int64_t>>(0); }, resource_id);
  return recorded != static_cast<std::int64_t>(st.st_size);
}

enum class TableOutcome { InLine, Synced };

TableOutcome sync_table_if_stale(const std::filesystem::path& profile_dir, const db::DbState& db,
                                 const std::string& id) {
  const DataTableWriterLock writer(id);
  auto conn = db::lock_db(db);
  const std::filesystem::path workbook =
      locate_data_table_workbook(*conn, profile_dir, id, "查询数据表资源失败: ");
  const MirrorSyncOutcome outcome = sync_xlsx_to_sqlite(
      *conn, workbook, id, MirrorRebuild::IfWorkbookChanged, SidecarColumns::Keep);
  if (outcome.rebuilt || recorded_size_differs(*conn, id, workbook)) {
    record_workbook_file(*conn, profile_dir, id);
  }
  return outcome.rebuilt ? TableOutcome::Synced : TableOutcome::InLine;
}

}  // namespace

StaleMirrorCounts sync_stale_mirrors(const std::filesystem::path& profile_dir,
                                     const db::DbState& db) {
  StaleMirrorCounts counts;
  for (const std::string& id : list_data_tables(db)) {
    ++counts.tables;
    try {
      if (sync_table_if_stale(profile_dir, db, id) == TableOutcome::Synced) ++counts.synced;
    } catch (const Error& e) {
      ++counts.failed;
      base::write_stderr_line("数据表 " + id + " 的镜像未能与工作簿同步: " + e.text() + "\n");
    }
  }
  return counts;
}

}  // namespace tallow::data_table

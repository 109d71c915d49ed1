/*
 * Settles data tables whose creation stopped midway and then brings stale mirrors in line with
 * their workbooks. Both passes first list their candidates under a short database lock, then
 * handle each table under its own locks, so a failing table is reported on stderr and the rest go
 * on. Wherever a table's write lock or the write gate is needed, it is taken before the database
 * lock. Half-made tables have no stored meta and the mirror pass lists only tables with one, so
 * the two selections do not overlap.
 */
#include "data_table/mirror_recovery.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "data_table/mirror_sync.h"
#include "data_table/row_writers.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/tables.h"
#include "data_table/workbook_record.h"
#include "db/data_table_write_lock.h"
#include "docparse/workbook.h"
#include "mutations/removal.h"

namespace tallow::data_table {

namespace {

// The database lock ends with this function, which leaves it free for the per-table work to take
// again.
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
  // A workbook that cannot be examined counts as no difference, so its record is left alone.
  if (::stat(workbook.c_str(), &st) != 0) return false;
  const std::optional<std::int64_t> recorded = conn.query_row(
      "SELECT size_bytes FROM resources WHERE id = ?1",
      [](sqlite::Statement& s) { return s.get<std::optional<std::int64_t>>(0); }, resource_id);
  // A NULL recorded size is an empty optional, which is unequal to any number and so counts as
  // differing.
  return recorded != static_cast<std::int64_t>(st.st_size);
}

enum class TableOutcome { InLine, Synced };

TableOutcome sync_table_if_stale(const std::filesystem::path& profile_dir, const db::DbState& db,
                                 const std::string& id) {
  // The writer lock comes before the database lock, as in settle_one; reversing the order in one
  // place could deadlock the two. Both are held until the workbook's record is written.
  const db::DataTableWriterLock writer(id);
  auto conn = db::lock_db(db);
  const std::filesystem::path workbook =
      locate_data_table_workbook(*conn, profile_dir, id, "查询数据表资源失败: ");
  const MirrorSyncOutcome outcome = sync_xlsx_to_sqlite(
      *conn, workbook, id, MirrorRebuild::IfWorkbookChanged, SidecarColumns::Keep);
  // The size check covers a mirror that is already current beside an outdated resources row. That
  // case refreshes the record but still answers InLine, since no mirror was rebuilt.
  if (outcome.rebuilt || recorded_size_differs(*conn, id, workbook)) {
    record_workbook_file(*conn, profile_dir, id);
  }
  return outcome.rebuilt ? TableOutcome::Synced : TableOutcome::InLine;
}

struct HalfMade {
  std::string id, workspace_id, name, created_at;
};

// The rows a creation may have left half-made: the data table media type, no recorded size, no
// meta; one id only when `id` is given.
std::vector<HalfMade> list_half_made(sqlite::Connection& conn, const std::string* id) {
  std::string sql =
      "SELECT r.id, r.workspace_id, r.name, r.created_at FROM resources r WHERE r.kind = 'file'"
      " AND r.mime_type = ?1 AND r.size_bytes IS NULL AND NOT EXISTS (SELECT 1 FROM"
      " file_recognition_results f WHERE f.file_id = r.id AND f.data_table_meta IS NOT NULL"
      " AND f.data_table_meta <> '')";
  // settle_one passes an id to ask again, under its locks, whether that row is still half-made.
  sql += id != nullptr ? " AND r.id = ?2" : " ORDER BY r.id";
  const auto row = [](sqlite::Statement& s) {
    return HalfMade{s.get<std::string>(0), s.get<std::string>(1), s.get<std::string>(2),
                    s.get<std::string>(3)};
  };
  // The number of bound values has to match the SQL built above: ?2 exists only when an id is
  // given.
  return id != nullptr ? conn.query_map(sql, row, kDataTableMime, *id)
                       : conn.query_map(sql, row, kDataTableMime);
}

bool created_before(const HalfMade& row, std::chrono::system_clock::time_point limit) {
  const std::optional<base::Timestamp> at = base::parse_rfc3339(row.created_at);
  // A creation time that cannot be parsed counts as not before the limit, so the row is left
  // untouched.
  if (!at) return false;
  const auto since_epoch = limit.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // Splits the limit into whole seconds and the remaining nanoseconds to match Timestamp: 12.5 s
  // becomes 12 and 500000000. The comparison is strict, so a row created exactly at the limit is
  // not before it.
  const base::Timestamp before{
      seconds.count(), static_cast<std::uint32_t>(
                           std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds)
                               .count())};
  return at->seconds < before.seconds || (at->seconds == before.seconds && at->nanos < before.nanos);
}

bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink still counts as a file and keeps its row
  // from being removed.
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether the workbook has the sheets the data table writer makes.
bool has_data_table_sheets(const std::filesystem::path& path) {
  // A workbook that fails to open is treated like one lacking a sheet: the answer is false and
  // settle_one leaves the row as it is.
  try {
    const auto book = docparse::open_workbook(path);
    for (const std::string_view sheet : {"数据", "说明", "图表"}) {
      if (!docparse::find_sheet(*book, sheet)) return false;
    }
    return true;
  } catch (const Error&) {
    return false;
  }
}

enum class Settled { Left, Finished, Removed };

// Chooses by what is on disk: no workbook removes the row, a workbook with all three sheets is
// finished into a table, and anything else is left.
Settled settle_one(const std::filesystem::path& profile_dir, const db::DbState& db,
                   const HalfMade& row) {
  const std::filesystem::path workbook =
      data_root::build_resource_blob_path(profile_dir, row.workspace_id, row.id, row.name);
  if (!file_exists(workbook)) {
    std::unique_lock gate(db::data_table_write_gate());
    auto conn = db::lock_db(db);
    // The first look happened without locks, so row and file are both checked again here; a
    // creation that moved on in between must not lose its resource.
    if (list_half_made(*conn, &row.id).empty() || file_exists(workbook)) return Settled::Left;
    mutations::hard_delete_resource_subtree(*conn, profile_dir, row.workspace_id, {row.id});
    return Settled::Removed;
  }
  // Opening the workbook can be slow, so it happens before the locks are taken. The row is then
  // queried again under them, since it may have been completed meanwhile.
  if (!has_data_table_sheets(workbook)) return Settled::Left;
  const db::DataTableWriterLock writer(row.id);
  auto conn = db::lock_db(db);
  if (list_half_made(*conn, &row.id).empty()) return Settled::Left;
  finish_half_made_table(*conn, profile_dir, row.id, workbook, row.name);
  return Settled::Finished;
}

}  // namespace

HalfMadeTableCounts settle_half_made_tables(const std::filesystem::path& profile_dir,
                                            const db::DbState& db,
                                            std::chrono::system_clock::time_point limit) {
  std::vector<HalfMade> rows;
  {
    // This scope releases the database lock before the loop, because settle_one takes it itself.
    auto conn = db::lock_db(db);
    rows = with_sql_error_prefix("查询数据表列表失败: ", [&] { return list_half_made(*conn, nullptr); });
  }
  HalfMadeTableCounts counts;
  for (const HalfMade& row : rows) {
    // A row created at or after the limit may belong to a creation still running, so it is not
    // touched.
    if (!created_before(row, limit)) continue;
    try {
      switch (settle_one(profile_dir, db, row)) {
        case Settled::Finished:
          ++counts.finished;
          break;
        case Settled::Removed:
          ++counts.removed;
          break;
        case Settled::Left:
          break;
      }
    } catch (const Error& e) {
      base::write_stderr_line("数据表 " + row.id + " 创建未完成，未能补全或移除: " + e.text() + "\n");
    }
  }
  return counts;
}

StaleMirrorCounts sync_stale_mirrors(const std::filesystem::path& profile_dir,
                                     const db::DbState& db) {
  StaleMirrorCounts counts;
  for (const std::string& id : list_data_tables(db)) {
    // Counted before the attempt, so tables also includes those that fail; tables minus synced and
    // failed gives those already in line.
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

void settle_data_tables(const db::DbState& db, const std::filesystem::path& profile_dir,
                        std::chrono::system_clock::time_point activation_began,
                        mutations::RecoveryReport& report) noexcept {
  // After a stopped recovery neither pass runs and the report keeps its values.
  if (report.stopped) return;
  // Each pass has its own handler, so an Error in the first does not keep the second from running.
  // The counts are copied only once a pass returns, so a pass that throws leaves its report fields
  // unchanged.
  try {
    const HalfMadeTableCounts half_made =
        settle_half_made_tables(profile_dir, db, activation_began);
    report.data_tables_finished = half_made.finished;
    report.data_tables_removed = half_made.removed;
  } catch (const Error& e) {
    base::write_stderr_line("[recovery] half-made data tables not checked: " + e.text() + "\n");
  }
  try {
    const StaleMirrorCounts mirrors = sync_stale_mirrors(profile_dir, db);
    report.data_tables_synced = mirrors.synced;
    report.data_tables_unsynced = mirrors.failed;
  } catch (const Error& e) {
    base::write_stderr_line("[recovery] data table mirrors not checked: " + e.text() + "\n");
  }
}

}  // namespace tallow::data_table

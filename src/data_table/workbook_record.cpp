/*
 * Copies a workbook's size and modification time from disk into its catalogue row, then refreshes
 * the resource's manifest. One overload works on the caller's connection, the other locks the
 * database first and delegates to it. Caught failures become a line on standard error, so the
 * caller gets no result to check.
 */
#include "data_table/workbook_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/error.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "mutations/resource_manifest.h"

namespace tallow::data_table {

namespace {

void warn(std::string_view resource_id, std::string_view text) {
  base::write_stderr_line("数据表 " + std::string(resource_id) +
                          " 的文件大小与清单未能更新: " + std::string(text) + "\n");
}

}  // namespace

void record_workbook_file(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                          std::string_view resource_id) noexcept {
  // The function is noexcept, so an exception leaving it would end the process; the handlers below
  // turn errors into warnings.
  try {
    struct Row {
      std::string workspace_id;
      std::string name;
    };
    const std::optional<Row> row = conn.query_optional(
        "SELECT workspace_id, name FROM resources WHERE id = ?1 AND kind = 'file'",
        [](sqlite::Statement& s) {
          return Row{s.get<std::string>(0), s.get<std::string>(1)};
        },
        resource_id);
    if (!row) return;  // no such table: the writer refused and answered why
    const std::filesystem::path workbook =
        data_root::build_resource_blob_path(profile_dir, row->workspace_id, resource_id, row->name);
    struct stat st {};
    if (::stat(workbook.c_str(), &st) != 0) {
      // No file: the writer refused before writing and answered why.
      if (errno != ENOENT) warn(resource_id, base::os_error_text(errno));
      return;
    }
    // The row gets the file's own modification time, not the current time, so recording an
    // unchanged file again stores the same values.
    const base::Timestamp modified{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                   static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    conn.execute("UPDATE resources SET size_bytes = ?1, updated_at = ?2 WHERE id = ?3",
                 static_cast<std::int64_t>(st.st_size), base::format_rfc3339_utc(modified),
                 resource_id);
    // Runs after the UPDATE on the same connection, so the new size and time are already visible
    // to it. If it throws, nothing here undoes the UPDATE.
    mutations::refresh_resource_manifest(conn, profile_dir, resource_id);
  } catch (const Error& e) {
    warn(resource_id, e.text());
  } catch (const std::exception& e) {
    warn(resource_id, e.what());
  }
}

void record_workbook_file(const std::filesystem::path& profile_dir, const db::DbState& db,
                          std::string_view resource_id) noexcept {
  try {
    // The guard lives to the end of the block, so lookup, update and manifest refresh share one
    // hold of the lock.
    auto conn = db::lock_db(db);
    record_workbook_file(*conn, profile_dir, resource_id);
  } catch (const Error& e) {
    warn(resource_id, e.text());
  }
}

}  // namespace tallow::data_table

/*
 * Runs metadata extraction in the background on detached threads. Both starters hand start_pass a
 * job: one first widens the ids to the files beneath them, the other takes them as given.
 */
#include "file_metadata/import_metadata.h"

#include <thread>
#include <utility>

#include "base/error.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "file_metadata/file_metadata_store.h"
#include "sqlite/sqlite.h"

namespace tallow::file_metadata {

namespace fs = std::filesystem;

std::vector<std::string> select_descendant_file_ids(db::DbState& db,
                                                    const std::vector<std::string>& resource_ids) {
  if (resource_ids.empty()) return {};
  std::string placeholders;
  // One marker for each id: three ids give "?,?,?".
  for (std::size_t i = 0; i < resource_ids.size(); ++i) placeholders += i ? ",?" : "?";
  // The starting rows are not tested for deletion, but each row joined below them is, so a
  // recycled folder still yields its live children. UNION ALL drops no repeats, so the recursion
  // ends only if parent_id forms no cycle.
  const std::string sql =
      "WITH RECURSIVE descendants(id, kind) AS (\n"
      "SELECT id, kind FROM resources WHERE id IN (" + placeholders + ")\n"
      "UNION ALL\n"
      "SELECT r.id, r.kind FROM resources r\n"
      "JOIN descendants d ON r.parent_id = d.id\n"
      "WHERE r.deleted_at IS NULL\n"
      ")\n"
      "SELECT id FROM descendants WHERE kind = 'file'";
  auto conn = db::lock_db(db);
  try {
    // Declared after the lock guard and so destroyed before it, while the lock is still held.
    sqlite::Statement stmt = conn->prepare(sql);
    stmt.bind_all_texts(resource_ids);
    std::vector<std::string> ids;
    while (stmt.step()) ids.push_back(stmt.get<std::string>(0));
    return ids;
  } catch (const sqlite::SqliteError& e) {
    throw Error(e.what());
  }
}

namespace {

template <class Work>
void start_pass(app::App& app, db::DbState& db, Work work) noexcept {
  try {
    // Resolved on the calling thread, so a later profile switch does not redirect a running pass.
    fs::path profile_dir = db::require_active_profile_dir(app);
    // db is captured by value, so the thread holds its own DbState and no reference to the
    // caller's; mutable lets work receive it as non-const.
    std::thread([db, profile_dir = std::move(profile_dir), work = std::move(work)]() mutable {
      try {
        work(db, profile_dir);
      } catch (const std::exception&) {
        // The pass ends; nobody is told.
      }
    }).detach();
  } catch (const std::exception&) {
    // No active profile, or no thread: nothing is extracted.
  }
}

}  // namespace

void start_imported_files_metadata_pass(app::App& app, db::DbState& db,
                                        std::vector<std::string> resource_ids) noexcept {
  if (resource_ids.empty()) return;
  start_pass(app, db, [ids = std::move(resource_ids)](db::DbState& db, const fs::path& profile) {
    extract_file_metadata_for_each(db, profile, select_descendant_file_ids(db, ids));
  });
}

void start_file_metadata_batch(app::App& app, db::DbState& db,
                               std::vector<std::string> resource_ids) noexcept {
  start_pass(app, db, [ids = std::move(resource_ids)](db::DbState& db, const fs::path& profile) {
    extract_file_metadata_for_each(db, profile, ids);
  });
}

}  // namespace tallow::file_metadata

/*
 * Deletes resources in two stages: collect first, then change. The collecting step fills a flat
 * list of resources plus the parents of the named ones, and that list drives both the row deletion
 * and the file removal, since the rows can no longer be asked once they are gone. Rows go inside
 * one immediate transaction; files, which no rollback could bring back, are touched only after the
 * commit. Removing a whole root follows the same order but takes its list from a query of the
 * caller and deletes the root's folder as one tree.
 */
#include "mutations/removal.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "base/fs.h"
#include "base/stderr_line.h"
#include "db/data_table_names.h"
#include "mutations/association_cleanup.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_fts.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/stored_files.h"
#include "mutations/subtree.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

struct NamedRow {
  std::string workspace_id, kind, manifest_path;
  std::optional<std::string> parent_id;
};

// Matching on the root as well as the id makes an id from another root come back as no row, so it
// is skipped like an unknown one.
std::optional<NamedRow> read_named(sqlite::Connection& conn, std::string_view root_id,
                                   std::string_view id, RecycleState state) {
  try {
    sqlite::Statement& stmt =
        state == RecycleState::Any
            ? conn.prepare_cached(
                  "SELECT workspace_id, parent_id, kind, manifest_path FROM resources WHERE id = "
                  "?1 AND workspace_id = ?2")
            : conn.prepare_cached(
                  "SELECT workspace_id, parent_id, kind, manifest_path FROM resources WHERE id = "
                  "?1 AND workspace_id = ?2 AND deleted_at IS NOT NULL");
    return stmt.query_optional(
        [](sqlite::Statement& s) {
          // The fields are filled in struct order, not column order: parent_id is column 1 but
          // comes last.
          return NamedRow{s.get<std::string>(0), s.get<std::string>(2), s.get<std::string>(3),
                          s.get<std::optional<std::string>>(1)};
        },
        id, root_id);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;  // an unreadable row is skipped like a missing one
  }
}

}  // namespace

// The named row is appended before its subtree is read, so after a throw `out` and `parents` may
// already hold entries and must not be used for a removal. Overlapping requests are not merged:
// naming folder A and its child B gives A, B, B, with A also listed as the parent of B.
bool collect_removal(sqlite::Connection& conn, std::string_view root_id,
                     std::string_view resource_id, RecycleState state,
                     std::vector<RemovedResource>& out, std::vector<std::string>& parents) {
  const std::optional<NamedRow> row = read_named(conn, root_id, resource_id, state);
  if (!row) return false;
  out.push_back(
      {std::string(resource_id), row->workspace_id, row->manifest_path, row->kind == "file"});
  if (row->parent_id) parents.push_back(*row->parent_id);
  // The depth filter leaves out the named resource itself, which was appended above. For Recycled,
  // the second filter also keeps live descendants out of the list.
  const std::string sql =
      subtree_cte() +
      (state == RecycleState::Any
           ? "SELECT r.id, r.kind, r.manifest_path FROM subtree s JOIN resources r ON r.id = s.id "
             "WHERE s.depth > 0"
           : "SELECT r.id, r.kind, r.manifest_path FROM subtree s JOIN resources r ON r.id = s.id "
             "WHERE s.depth > 0 AND r.deleted_at IS NOT NULL");
  try {
    sqlite::Statement& stmt = conn.prepare_cached(sql);
    stmt.bind_all(resource_id, row->workspace_id);
    // The statement is cached and shared, so it must be reset on leaving, also when a step throws.
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      out.push_back({stmt.get<std::string>(0), row->workspace_id, stmt.get<std::string>(2),
                     stmt.get<std::string>(1) == "file"});
    }
  } catch (const sqlite::SqliteError& e) {
    // Unlike an unreadable named row, this is not skipped: going on with a partly read subtree
    // would delete a folder and leave some of its descendants behind.
    throw CatalogError::sqlite(e);
  }
  return true;
}

std::vector<std::string> delete_resource_rows(sqlite::Connection& conn,
                                              const std::vector<RemovedResource>& removed,
                                              const std::vector<std::string>& parents) {
  std::vector<std::string> ids;
  ids.reserve(removed.size());
  for (const RemovedResource& r : removed) ids.push_back(r.id);
  try {
    mutations::AssociationCleanupReport report =
        mutations::purge_data_table_associations(conn, ids);
    for (const std::string& id : ids) {
      conn.prepare_cached("DELETE FROM resources WHERE id = ?1").execute(id);
      conn.prepare_cached("DELETE FROM path_history WHERE resource_id = ?1").execute(id);
      conn.prepare_cached("DELETE FROM file_summaries WHERE resource_id = ?1").execute(id);
    }
    // Runs after the deletions so that the new counts no longer include the removed children. A
    // listed parent may itself have just been deleted, as when a folder and its child are both
    // named; the lookup passes over it.
    for (const std::string& parent : parents) {
      const bool alive =
          conn.prepare_cached("SELECT COUNT(*) FROM resources WHERE id = ?1")
              .query_row([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, parent) > 0;
      if (alive) refresh_parent_child_counts(conn, parent);
    }
    delete_resource_fts_rows(conn, ids);  // last: see resource_fts.h
    return std::move(report.backup_journal_ids);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

void remove_files_after_commit(const fs::path& profile_dir,
                               const std::vector<RemovedResource>& removed,
                               const std::vector<std::string>& backup_journal_ids,
                               std::string_view skip_root) {
  for (const RemovedResource& r : removed) {
    // With the default empty `skip_root` nothing is skipped.
    if (!skip_root.empty() && r.workspace_id == skip_root) continue;
    remove_resource_files(profile_dir, r.workspace_id, r.id, r.manifest_path, r.is_file);
  }
  for (const std::string& journal : backup_journal_ids) {
    fs::path backup;
    try {
      backup = db::commit_journal_backup_path(profile_dir, journal);
    } catch (const Error&) {
      continue;  // an id that is no file name names no backup of ours
    }
    std::error_code ec;
    // Three outcomes count as done: the file was deleted, it was not there (false with no error),
    // or the error itself says that it does not exist. Anything else is reported below, and the
    // loop goes on with the next backup.
    if (fs::remove(backup, ec) || !ec || ec == std::errc::no_such_file_or_directory) continue;
    base::write_stderr_line(fmt::format("删除数据表提交备份失败（将保留为孤儿文件）: {}: {}\n",
                                        backup.string(), base::os_error_text(ec.value())));
  }
}

std::size_t remove_collected_resources(sqlite::Connection& conn, const fs::path& profile_dir,
                                       const std::vector<RemovedResource>& removed,
                                       const std::vector<std::string>& parents) {
  if (removed.empty()) return 0;
  std::vector<std::string> backups;
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    backups = delete_resource_rows(conn, removed, parents);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    // Covers a failure to begin or commit; delete_resource_rows converts its own errors.
    throw CatalogError::sqlite(e);
  }
  // The backup ids come from the committed deletion, so this cannot move above the commit: after a
  // rollback the rows would still stand while their files were gone.
  remove_files_after_commit(profile_dir, removed, backups);
  refresh_parent_manifests(conn, profile_dir, parents);
  return removed.size();
}

void remove_root_for_good(sqlite::Connection& conn, const fs::path& profile_dir,
                          std::string_view root_id, std::string_view resources_sql,
                          const std::vector<std::string_view>& root_statements,
                          std::string_view operation) {
  const fs::path folder = workspace_dir(profile_dir, root_id);
  std::vector<RemovedResource> removed;
  std::vector<std::string> backups;
  try {
    removed = conn.query_map(
        resources_sql,
        [](sqlite::Statement& s) {
          return RemovedResource{s.get<std::string>(0), s.get<std::string>(1),
                                 s.get<std::string>(2), s.get<std::string>(3) == "file"};
        },
        root_id);
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    // No parents are passed, so no child counts are recalculated. The root statements follow in
    // list order, once the resource rows are gone.
    backups = delete_resource_rows(conn, removed, {});
    for (std::string_view sql : root_statements) conn.execute(sql, root_id);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  std::error_code ec;
  // symlink_status does not follow a link, so a folder path that is a dangling link still counts
  // as present.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    const bool inside = remove_tree_inside_workspaces(profile_dir, folder, ec);
    // A refusal because the folder lies outside carries no error code of its own; this one makes
    // sure it is logged too.
    if (!inside && !ec) ec = std::make_error_code(std::errc::permission_denied);
    if (ec) {
      base::write_stderr_line(fmt::format("[{}] failed to remove dir {}: {}\n", operation,
                                          folder.string(), base::os_error_text(ec.value())));
    }
  }
  // Resources whose workspace_id is this root are skipped even if the folder could not be removed;
  // their files then stay with it. One recorded under another root has its files removed here.
  remove_files_after_commit(profile_dir, removed, backups, root_id);
}

std::size_t hard_delete_resource_subtree(sqlite::Connection& conn, const fs::path& profile_dir,
                                         std::string_view workspace_id,
                                         const std::vector<std::string>& resource_ids) {
  std::vector<RemovedResource> removed;
  std::vector<std::string> parents;
  for (const std::string& id : resource_ids) {
    // The result is ignored because an unknown id simply adds nothing. All ids are collected
    // before the transaction opens, so a throw here leaves rows and files as they were.
    collect_removal(conn, workspace_id, id, RecycleState::Any, removed, parents);
  }
  return remove_collected_resources(conn, profile_dir, removed, parents);
}

}  // namespace tallow::mutations

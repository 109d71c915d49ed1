#pragma once
// The one path by which resources leave the catalogue for good, whether deleted directly, purged
// from the recycle bin or removed with their workspace or template library: their data-table
// associations, their rows (resources, full-text rows, placement history, summaries) inside the
// caller's transaction, then, after the commit, their manifests, stored files and commit backups.
// Callers hold the data table write gate exclusively and DbState.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// A resource collected for removal, with what it keeps on disk.
struct RemovedResource {
  std::string id;
  std::string workspace_id;
  std::string manifest_path;
  bool is_file = false;
};

// Which of a subtree's rows are collected.
enum class RecycleState { Any, Recycled };

// Appends the named resource of root `root_id` (in `state`) and its subtree in that state to
// `out`; answers false, appending nothing, when there is no such row or it cannot be read. The
// parent of the named resource, when it has one, goes to `parents`. Throws CatalogError Sqlite
// when the subtree cannot be read.
bool collect_removal(sqlite::Connection& conn, std::string_view root_id,
                     std::string_view resource_id, RecycleState state,
                     std::vector<RemovedResource>& out, std::vector<std::string>& parents);

// Inside the caller's transaction: purges the data-table associations of every collected
// resource, deletes their rows (an id listed twice deletes nothing the second time) and recounts
// the listed parents that survive. Answers the commit backups to delete after the commit. Throws
// CatalogError Sqlite; the caller rolls back.
std::vector<std::string> delete_resource_rows(sqlite::Connection& conn,
                                              const std::vector<RemovedResource>& removed,
                                              const std::vector<std::string>& parents);

// After the commit: removes each resource's manifest and stored-file folder (those inside
// `skip_root`'s folder are left to the caller, which removes that whole folder), then the commit
// backups of the deleted journals (each the profile's file named by its journal id). Failures are
// ignored, except a backup that exists and cannot be deleted: one line on standard error, the file
// staying.
void remove_files_after_commit(const std::filesystem::path& profile_dir,
                               const std::vector<RemovedResource>& removed,
                               const std::vector<std::string>& backup_journal_ids,
                               std::string_view skip_root = {});

// Removes the collected resources for good: delete_resource_rows in a transaction of its own,
// then remove_files_after_commit. Answers the number collected (repeats included); nothing is
// done for none. Throws CatalogError Sqlite, rolled back, before any file is touched.
std::size_t remove_collected_resources(sqlite::Connection& conn,
                                       const std::filesystem::path& profile_dir,
                                       const std::vector<RemovedResource>& removed,
                                       const std::vector<std::string>& parents);

// Removes a root (workspace or template library) for good: the resources `resources_sql` selects
// (id, workspace_id, manifest_path, kind, with ?1 the root id) through delete_resource_rows, then
// `root_statements` (each with ?1 the root id; the last one deletes the root's row), in one
// transaction; after the commit the root's folder with everything in it (only when it lies inside
// the profile's "workspaces" folder), the files of removed resources kept in other roots, and the
// commit backups. A folder that cannot be removed is one line on standard error
// ("[{operation}] failed to remove dir {}: {}"). Throws CatalogError Sqlite, rolled back.
void remove_root_for_good(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                          std::string_view root_id, std::string_view resources_sql,
                          const std::vector<std::string_view>& root_statements,
                          std::string_view operation);

// Hard deletion of named resources of one root, live or recycled, each with its whole subtree.
// Answers the number of ids collected, repeats included; ids that are not resources of the root
// are skipped. Throws CatalogError Sqlite before any file is touched.
std::size_t hard_delete_resource_subtree(sqlite::Connection& conn,
                                         const std::filesystem::path& profile_dir,
                                         std::string_view workspace_id,
                                         const std::vector<std::string>& resource_ids);

}  // namespace tallow::mutations

/*
 * Moves a resource, with whatever lies below it, to another parent or another root. The move is
 * checked against the rows first; one immediate transaction then changes paths, parent, child
 * counts, history and search rows together. Manifests on disk follow only after the commit,
 * written here or handed to the caller as a backlog. The old path, parent and root are read at the
 * start because later steps need them after the row has changed.
 */
#include "mutations/move_resource.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_copy.h"
#include "base/time.h"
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

struct MovedRow {
  std::string workspace_id, kind, rel_path, name;
  std::optional<std::string> parent_id;
};

// A missing row is reported as parent_not_found carrying the resource's own id.
MovedRow read_moved(sqlite::Connection& conn, const std::string& id) {
  std::optional<MovedRow> row;
  try {
    row = conn.prepare_cached(
                  "SELECT workspace_id, parent_id, kind, rel_path, name FROM resources WHERE id = "
                  "?1")
              .query_optional(
                  [](sqlite::Statement& s) {
                    // parent_id is column 1 but the last member, so the columns are read out of
                    // order to fit the struct.
                    return MovedRow{s.get<std::string>(0), s.get<std::string>(2),
                                    s.get<std::string>(3), s.get<std::string>(4),
                                    s.get<std::optional<std::string>>(1)};
                  },
                  id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (!row) throw CatalogError::parent_not_found(id);
  return std::move(*row);
}

// The file ids among `ids`.
std::vector<std::string> file_ids(sqlite::Connection& conn, const std::vector<std::string>& ids) {
  std::vector<std::string> files;
  for (const std::string& id : ids) {
    const auto kind =
        conn.prepare_cached("SELECT kind FROM resources WHERE id = ?1")
            .query_optional([](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
    // An id without a row gives an empty optional, which never equals "file", so it is left out.
    if (kind == "file") files.push_back(id);
  }
  return files;
}

}  // namespace

queries::ResourceNode move_resource_subtree(sqlite::Connection& conn, const fs::path& profile_dir,
                                            const MoveResourceParams& params,
                                            ManifestBacklog* later) {
  const MovedRow moved = read_moved(conn, params.resource_id);
  require_root(conn, params.target_workspace_id);
  const bool crossing = params.target_workspace_id != moved.workspace_id;

  // Stays empty when the target is the root itself.
  std::optional<std::string> target_path;
  if (params.target_parent_id) {
    if (*params.target_parent_id == params.resource_id) {
      throw CatalogError::validation("cannot move a node into itself");
    }
    target_path =
        require_parent_folder(conn, params.target_workspace_id, *params.target_parent_id).rel_path;
    bool below = false;
    try {
      // Only a folder can have descendants, so other kinds skip the ancestor query.
      below = moved.kind == "folder" &&
              is_self_or_ancestor(conn, params.resource_id, *params.target_parent_id);
    } catch (const sqlite::SqliteError& e) {
      throw CatalogError::sqlite(e);
    }
    if (below) throw CatalogError::validation("cannot move a folder into its own descendant");
  }
  const std::string new_path = child_rel_path(target_path, moved.name);
  // Root and parent are compared too, since the same path can exist in another root. Such a move
  // returns before updated_at or the history is touched.
  if (new_path == moved.rel_path && !crossing && params.target_parent_id == moved.parent_id) {
    return load_resource_node(conn, params.resource_id);
  }
  require_free_name(conn, params.target_workspace_id, params.target_parent_id, moved.name,
                    params.resource_id);
  if (crossing) {
    workspace_dir(profile_dir, moved.workspace_id);
    workspace_dir(profile_dir, params.target_workspace_id);
  }

  const std::string now = base::now_rfc3339_utc();
  // The slash limits the prefix to real descendants: moving "a/b" to "c/b" turns "a/b/x" into
  // "c/b/x" and leaves the sibling "a/bc" alone.
  const std::string old_prefix = moved.rel_path + "/";
  const std::string new_prefix = new_path + "/";
  std::vector<std::string> ids{params.resource_id};
  // Declared outside the try block, so on a throw the transaction is destroyed before the links
  // are.
  StoredFolderLinks links(profile_dir, moved.workspace_id, params.target_workspace_id);
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    // Collected under the old root, before the rewrite below changes the rows.
    const std::vector<std::string> below =
        descendant_ids(conn, moved.workspace_id, params.resource_id);
    ids.insert(ids.end(), below.begin(), below.end());
    rewrite_descendant_paths(
        conn, moved.workspace_id, params.resource_id, old_prefix, new_prefix, now,
        crossing ? std::optional<std::string_view>(params.target_workspace_id) : std::nullopt);
    conn.prepare_cached(
            "UPDATE resources SET rel_path = ?1, workspace_id = ?2, parent_id = ?3, updated_at = "
            "?4 WHERE id = ?5")
        .execute(new_path, params.target_workspace_id, params.target_parent_id, now,
                 params.resource_id);
    // Runs after the UPDATE, so the counts see the new parent_id.
    if (moved.parent_id) refresh_parent_child_counts(conn, *moved.parent_id);
    if (params.target_parent_id) refresh_parent_child_counts(conn, *params.target_parent_id);
    conn.prepare_cached(
            "INSERT INTO path_history (resource_id, from_parent_id, to_parent_id, from_rel_path, "
            "to_rel_path, moved_by, reason, moved_at) VALUES (?1, ?2, ?3, ?4, ?5, 'ai', NULL, ?6)")
        .execute(params.resource_id, moved.parent_id, params.target_parent_id, moved.rel_path,
                 new_path, now);
    rebuild_resource_fts_rows(conn, ids);  // last: see resource_fts.h
    if (crossing) {
      for (const std::string& id : file_ids(conn, ids)) links.link(id);
    }
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  // Reached only once the commit has succeeded; a throw before it leaves the links unkept.
  links.keep();

  std::vector<std::string> parents;
  if (moved.parent_id) parents.push_back(*moved.parent_id);
  if (params.target_parent_id) parents.push_back(*params.target_parent_id);
  // Done in both modes, as the backlog carries only the moved ids.
  refresh_parent_manifests(conn, profile_dir, parents);
  if (later != nullptr) {
    later->ids = std::move(ids);
    if (crossing) later->left_root = moved.workspace_id;
    return load_resource_node(conn, params.resource_id);
  }
  // The new root's manifests are written before the old root's copies go.
  refresh_resource_manifests(conn, profile_dir, ids);
  if (crossing) remove_left_manifest_copies(conn, profile_dir, moved.workspace_id, ids);
  return load_resource_node(conn, params.resource_id);
}

}  // namespace tallow::mutations

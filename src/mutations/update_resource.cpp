/*
 * Changes the name, tags or description of one stored resource and carries a rename through
 * everything that depends on it. The current row is read first, because the new path, the resource
 * kind and the name check are worked out from it. The row, the descendant paths and the search
 * rows then change in one transaction, and files on disk follow only after the commit. A list of
 * touched ids links the stages: the search rebuild and the manifest refresh both run over it.
 */
#include "mutations/update_resource.h"

#include <string>
#include <vector>

#include "base/time.h"
#include "json/codec.h"
#include "mutations/blob_files.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_fts.h"
#include "mutations/resource_kind.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/subtree.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

struct CurrentRow {
  std::string name, kind, rel_path;
  std::optional<std::string> mime_type, parent_id;
};

// The workspace id is part of the lookup, so a resource id that belongs to another workspace
// counts as unknown.
CurrentRow read_current(sqlite::Connection& conn, const UpdateResourceParams& params) {
  std::optional<CurrentRow> row;
  try {
    row = conn.prepare_cached(
                  "SELECT name, kind, rel_path, mime_type, parent_id FROM resources WHERE id = ?1 "
                  "AND workspace_id = ?2")
              .query_optional(
                  [](sqlite::Statement& s) {
                    return CurrentRow{s.get<std::string>(0), s.get<std::string>(1),
                                      s.get<std::string>(2), s.get<std::optional<std::string>>(3),
                                      s.get<std::optional<std::string>>(4)};
                  },
                  params.resource_id, params.workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (!row) throw CatalogError::parent_not_found(params.resource_id);
  return std::move(*row);
}

// The current path with its last segment replaced by `name`.
std::string renamed_path(const std::string& rel_path, const std::string& name) {
  // Swaps the text after the last slash: "docs/a.txt" with "b.txt" gives "docs/b.txt", while
  // "a.txt" has no slash and gives just "b.txt".
  const std::size_t slash = rel_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return name;
  return rel_path.substr(0, slash + 1) + name;
}

}  // namespace

queries::ResourceNode update_resource_node(sqlite::Connection& conn,
                                           const std::filesystem::path& profile_dir,
                                           const UpdateResourceParams& params) {
  if (params.name) validate_resource_name(*params.name);
  const CurrentRow current = read_current(conn, params);
  if (!params.name && !params.icon && !params.tags && !params.description) {
    return load_resource_node(conn, params.resource_id);
  }

  const std::string new_name = params.name.value_or(current.name);
  const std::string new_path =
      new_name == current.name ? current.rel_path : renamed_path(current.rel_path, new_name);
  const bool renamed = new_path != current.rel_path;
  if (new_name != current.name) {
    require_free_name(conn, params.workspace_id, current.parent_id, new_name, params.resource_id);
  }
  std::optional<std::string> tags_json;
  if (params.tags) {
    try {
      tags_json = json::to_text(*params.tags);
    } catch (const Error&) {
      tags_json = "[]";
    }
  }
  const std::string now = base::now_rfc3339_utc();
  // Worked out from the new name, not the stored one, so that the kind follows a rename.
  const std::string resource_kind = infer_resource_kind(new_name, current.mime_type, current.kind);

  std::vector<std::string> ids{params.resource_id};
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    if (renamed) {
      const std::vector<std::string> below =
          descendant_ids(conn, params.workspace_id, params.resource_id);
      // The trailing slash limits the prefix to what lies inside the folder: "docs/" does not
      // match a sibling's "docs2/x".
      const std::string old_prefix = current.rel_path + "/";
      const std::string new_prefix = new_path + "/";
      rewrite_descendant_paths(conn, params.workspace_id, params.resource_id, old_prefix,
                               new_prefix, now);
      ids.insert(ids.end(), below.begin(), below.end());
    }
    // Absent tags or an absent description bind as NULL, and COALESCE then keeps the column; an
    // empty description is not NULL and does overwrite it.
    conn.prepare_cached(
            "UPDATE resources SET name = ?1, rel_path = ?2, resource_kind = ?3, tags_json = "
            "COALESCE(?4, tags_json), description = COALESCE(?5, description), updated_at = ?6 "
            "WHERE id = ?7")
        .execute(new_name, new_path, resource_kind, tags_json, params.description, now,
                 params.resource_id);
    rebuild_resource_fts_rows(conn, ids);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }

  // SQLite cannot roll back a file rename, so it waits until the new name is committed.
  if (renamed && current.kind == "file") {
    rename_resource_blob_file(profile_dir, params.workspace_id, params.resource_id, current.name,
                              new_name);
  }
  refresh_resource_manifests(conn, profile_dir, ids);
  return load_resource_node(conn, params.resource_id);
}

}  // namespace tallow::mutations

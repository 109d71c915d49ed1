/*
 * Creates one resource in three steps: check the request and fix the new values, insert the rows,
 * then write the manifests. NewResource carries the id, path and timestamp between the steps, so
 * they all work from the same values. insert_resource_node runs them in order with its own
 * transaction around the inserts alone; a caller with a larger transaction calls the steps itself,
 * in the same order, because the manifest is made from the inserted row.
 */
#include "mutations/create_resource.h"

#include <string>

#include "base/ids.h"
#include "base/time.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_fts.h"
#include "mutations/resource_kind.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

NewResource prepare_resource_node(sqlite::Connection& conn, const CreateResourceParams& params) {
  validate_resource_name(params.name);
  if (params.type != "file" && params.type != "folder") {
    throw CatalogError::validation("kind must be 'folder' or 'file', got '" + params.type + "'");
  }
  require_root(conn, params.workspace_id);

  // Stays empty for a resource placed directly in the root, which has no parent path to build on.
  std::optional<std::string> parent_path;
  if (params.parent_id) {
    parent_path = require_parent_folder(conn, params.workspace_id, *params.parent_id).rel_path;
  }
  require_free_name(conn, params.workspace_id, params.parent_id, params.name);

  NewResource r;
  r.params = params;
  r.rel_path = child_rel_path(parent_path, params.name);
  r.id = base::new_uuid_v4();
  // params.type is the stored kind, "file" or "folder"; resource_kind is a second, finer value
  // inferred from the name and MIME type as well.
  r.resource_kind = infer_resource_kind(params.name, params.mime_type, params.type);
  r.created_at = base::now_rfc3339_utc();
  return r;
}

void insert_resource_rows(sqlite::Connection& conn, const NewResource& r) {
  const CreateResourceParams& p = r.params;
  // size_bytes is NULL because no content is written here, and the child counters start at 0.
  // Parameter 9 is used twice, so created_at and updated_at begin equal.
  conn.prepare_cached(
          "INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, "
          "mime_type, size_bytes, rel_path, has_children, child_count, ai_state, ai_created_by, "
          "classification_domain, security_state, sensitivity, tags_json, created_at, "
          "updated_at, manifest_path, manifest_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
          "NULL, ?8, 0, 0, 'none', 'user', NULL, 'plain', 'internal', NULL, ?9, ?9, ?10, 1)")
      .execute(r.id, p.workspace_id, p.parent_id, p.type, r.resource_kind, p.name, p.mime_type,
               r.rel_path, r.created_at, resource_manifest_path(r.id));
  insert_resource_fts_row(conn, r.id, p.name, r.rel_path, "", "");
  // Must follow the insert, so that the recount of the parent includes the new row.
  if (p.parent_id) refresh_parent_child_counts(conn, *p.parent_id);
}

void write_new_resource_manifest(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                                 const NewResource& r) {
  refresh_resource_manifest(conn, profile_dir, r.id);
  if (r.params.parent_id) refresh_parent_manifests(conn, profile_dir, {*r.params.parent_id});
}

queries::ResourceNode insert_resource_node(sqlite::Connection& conn,
                                           const std::filesystem::path& profile_dir,
                                           const CreateResourceParams& params) {
  const NewResource r = prepare_resource_node(conn, params);
  try {
    // Immediate takes SQLite's write lock at the start, not at the first insert. Only SqliteError
    // is wrapped below; a CatalogError from the inserts passes through unchanged.
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    insert_resource_rows(conn, r);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  write_new_resource_manifest(conn, profile_dir, r);
  return load_resource_node(conn, r.id);
}

}  // namespace tallow::mutations

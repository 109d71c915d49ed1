#include "mutations/create_resource.h"

#include <string>

#include "base/file_names.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_kind.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "queries/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

void validate_resource_name(std::string_view name) {
  if (base::trim(name).empty()) throw CatalogError::validation("name must not be empty");
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
      throw CatalogError::validation("name must not contain '/', '\\' or control characters");
    }
  }
}

NewResource prepare_resource_node(sqlite::Connection& conn, const CreateResourceParams& params) {
  validate_resource_name(params.name);
  if (params.type != "file" && params.type != "folder") {
    throw CatalogError::validation("kind must be 'folder' or 'file', got '" + params.type + "'");
  }

  try {
    const std::int64_t roots = conn.query_row(
        "SELECT (SELECT COUNT(*) FROM workspaces WHERE id = ?1) + (SELECT COUNT(*) FROM "
        "template_libraries WHERE id = ?1)",
        [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, params.workspace_id);
    if (roots == 0) throw CatalogError::workspace_not_found(params.workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  // The root id names the folder the manifest goes into.
  if (!data_root::is_safe_path_id(params.workspace_id)) {
    throw CatalogError::validation("unsafe id for a file path: " + params.workspace_id);
  }

  NewResource r;
  r.params = params;
  r.rel_path = params.name;
  if (params.parent_id) {
    std::optional<std::pair<std::string, std::string>> parent;
    try {
      parent = conn.query_optional(
          "SELECT kind, rel_path FROM resources WHERE id = ?1 AND workspace_id = ?2",
          [](sqlite::Statement& s) {
            return std::pair(s.get<std::string>(0), s.get<std::string>(1));
          },
          *params.parent_id, params.workspace_id);
    } catch (const sqlite::SqliteError&) {
      parent.reset();
    }
    if (!parent) throw CatalogError::parent_not_found(*params.parent_id);
    if (parent->first != "folder") throw CatalogError::parent_not_folder(parent->first);
    if (!parent->second.empty()) r.rel_path = parent->second + "/" + params.name;
  }

  r.id = base::new_uuid_v4();
  r.resource_kind = infer_resource_kind(params.name, params.mime_type, params.type);
  r.created_at = base::now_rfc3339_utc();
  return r;
}

void insert_resource_rows(sqlite::Connection& conn, const NewResource& r) {
  const CreateResourceParams& p = r.params;
  conn.prepare_cached(
          "INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, "
          "mime_type, size_bytes, "
          "rel_path, has_children, child_count, ai_state, ai_created_by, classification_domain, "
          "security_state, "
          "sensitivity, tags_json, created_at, updated_at, manifest_path, manifest_version) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, 0, 0, 'none', 'user', NULL, 'plain', "
          "'internal', NULL, "
          "?9, ?9, ?10, 1)")
      .execute(r.id, p.workspace_id, p.parent_id, p.type, r.resource_kind, p.name, p.mime_type,
               r.rel_path, r.created_at, resource_manifest_path(r.id));
  conn.prepare_cached(
          "INSERT INTO resources_fts(resource_id, name, rel_path, tags, description, summary, "
          "structured_text) "
          "VALUES (?1, ?2, ?3, '', '', '', '')")
      .execute(r.id, p.name, r.rel_path);
  if (p.parent_id) refresh_parent_child_counts(conn, *p.parent_id);
}

void write_new_resource_manifest(const std::filesystem::path& profile_dir, const NewResource& r) {
  const CreateResourceParams& p = r.params;
  ResourceManifest manifest;
  manifest.id = r.id;
  manifest.workspace_id = p.workspace_id;
  manifest.parent_id = p.parent_id;
  manifest.kind = p.type;
  manifest.resource_kind = r.resource_kind;
  manifest.name = p.name;
  manifest.rel_path = r.rel_path;
  manifest.mime_type = p.mime_type;
  manifest.updated_at = r.created_at;
  if (p.type == "file")
    manifest.storage_path = ".velko/blobs/" + r.id + "/" + base::to_safe_file_name(p.name);
  manifest.lifecycle = "draft";
  manifest.sensitivity = "internal";
  manifest.summary_version = 0;
  write_resource_manifest(
      resolve_workspace_path(profile_dir, p.workspace_id, resource_manifest_path(r.id)), manifest);
}

queries::ResourceNode insert_resource_node(sqlite::Connection& conn,
                                           const std::filesystem::path& profile_dir,
                                           const CreateResourceParams& params) {
  const NewResource r = prepare_resource_node(conn, params);
  try {
    sqlite::Transaction tx(conn);
    insert_resource_rows(conn, r);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  write_new_resource_manifest(profile_dir, r);
  try {
    return queries::load_resource_node(conn, r.id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

}  // namespace tallow::mutations

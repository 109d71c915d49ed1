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

queries::ResourceNode insert_resource_node(sqlite::Connection& conn,
                                           const std::filesystem::path& profile_dir,
                                           const CreateResourceParams& params) {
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

  std::string rel_path = params.name;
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
    if (!parent->second.empty()) rel_path = parent->second + "/" + params.name;
  }

  const std::string id = base::new_uuid_v4();
  const std::string resource_kind = infer_resource_kind(params.name, params.mime_type, params.type);
  const std::string now = base::now_rfc3339_utc();
  const std::string manifest_path = resource_manifest_path(id);

  try {
    sqlite::Transaction tx(conn);
    conn.prepare_cached(
            "INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, "
            "mime_type, size_bytes, "
            "rel_path, has_children, child_count, ai_state, ai_created_by, classification_domain, "
            "security_state, "
            "sensitivity, tags_json, created_at, updated_at, manifest_path, manifest_version) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, 0, 0, 'none', 'user', NULL, 'plain', "
            "'internal', NULL, "
            "?9, ?9, ?10, 1)")
        .execute(id, params.workspace_id, params.parent_id, params.type, resource_kind, params.name,
                 params.mime_type, rel_path, now, manifest_path);
    conn.prepare_cached(
            "INSERT INTO resources_fts(resource_id, name, rel_path, tags, description, summary, "
            "structured_text) "
            "VALUES (?1, ?2, ?3, '', '', '', '')")
        .execute(id, params.name, rel_path);
    if (params.parent_id) refresh_parent_child_counts(conn, *params.parent_id);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }

  ResourceManifest manifest;
  manifest.id = id;
  manifest.workspace_id = params.workspace_id;
  manifest.parent_id = params.parent_id;
  manifest.kind = params.type;
  manifest.resource_kind = resource_kind;
  manifest.name = params.name;
  manifest.rel_path = rel_path;
  manifest.mime_type = params.mime_type;
  manifest.updated_at = now;
  if (params.type == "file")
    manifest.storage_path = ".velko/blobs/" + id + "/" + base::to_safe_file_name(params.name);
  manifest.lifecycle = "draft";
  manifest.sensitivity = "internal";
  manifest.summary_version = 0;
  write_resource_manifest(resolve_workspace_path(profile_dir, params.workspace_id, manifest_path),
                          manifest);

  try {
    return queries::load_resource_node(conn, id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

}  // namespace tallow::mutations

#include "mutations/resource_rows.h"

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "json/codec.h"
#include "mutations/catalog_error.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

std::optional<std::vector<std::string>> parse_tags(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    return json::from_text<std::vector<std::string>>(*text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::filesystem::path resolve_workspace_path(const std::filesystem::path& profile_dir,
                                             std::string_view root_id, std::string_view relative) {
  return profile_dir / "workspaces" / root_id / relative;
}

void refresh_parent_child_counts(sqlite::Connection& conn, std::string_view folder_id) {
  try {
    const std::int64_t count = conn.query_row(
        "SELECT COUNT(*) FROM resources WHERE parent_id = ?1",
        [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, folder_id);
    conn.prepare_cached(
            "UPDATE resources SET has_children = ?1, child_count = ?2, updated_at = ?3 WHERE id = "
            "?4")
        .execute(count > 0 ? 1 : 0, count, base::now_rfc3339_utc(), folder_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

queries::ResourceNode load_resource_node(sqlite::Connection& conn, std::string_view resource_id) {
  try {
    return conn.query_row(
        "SELECT id, workspace_id, parent_id, kind, resource_kind, name, mime_type, size_bytes, "
        "rel_path, "
        "has_children, child_count, ai_state, security_state, tags_json, updated_at, description "
        "FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) {
          queries::ResourceNode node;
          node.id = s.get<std::string>(0);
          (void)s.get<std::string>(1);
          (void)s.get<std::optional<std::string>>(2);
          node.type = s.get<std::string>(3);
          node.resource_kind = s.get<std::string>(4);
          node.name = s.get<std::string>(5);
          node.mime_type = s.get<std::optional<std::string>>(6);
          const auto size = s.get<std::optional<std::int64_t>>(7);
          node.rel_path = s.get<std::string>(8);
          node.has_children = s.get<std::int64_t>(9) != 0;
          node.child_count = s.get<std::int64_t>(10);
          node.ai_state = s.get<std::string>(11);
          node.security_state = s.get<std::string>(12);
          node.tags = parse_tags(s.get<std::optional<std::string>>(13));
          node.updated_at = s.get<std::string>(14);
          // Lenient, as for every node query: an unreadable description is no description.
          if (s.column_count() > 15 && s.column_type(15) == sqlite::ValueType::Text) {
            try {
              std::string description = s.get<std::string>(15);
              if (!description.empty()) node.description = std::move(description);
            } catch (const sqlite::SqliteError&) {}
          }
          node.extension = queries::node_extension(node.name);
          if (size) {
            node.size = queries::format_display_size(*size);
            node.raw_size_bytes = *size;
          }
          return node;
        },
        resource_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

}  // namespace tallow::mutations

/*
 * These are the checks and small updates that writers of `resources` rows share: building paths,
 * testing a root, a parent folder or a name, and recounting a folder's children. The path
 * functions only compute and touch no file. The checks either return normally or throw a
 * CatalogError, into which lower-level errors are translated so that callers meet one family. No
 * transaction is begun here, so a check and the write that relies on it belong together only as
 * far as the caller arranges it.
 */
#include "mutations/resource_rows.h"

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "mutations/catalog_error.h"
#include "queries/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

std::filesystem::path workspace_dir(const std::filesystem::path& profile_dir,
                                    std::string_view root_id) {
  try {
    return data_root::build_workspace_dir(profile_dir, root_id);
  } catch (const Error& e) {
    throw CatalogError::validation(e.text());
  }
}

std::filesystem::path resolve_workspace_path(const std::filesystem::path& profile_dir,
                                             std::string_view root_id, std::string_view relative) {
  // Must come before the join: with an absolute right operand, `/` on std::filesystem paths drops
  // the left one, so "/p/ws" / "/etc" would give "/etc".
  if (!data_root::is_safe_relative_path(relative)) {
    throw CatalogError::validation("unsafe stored path: " + std::string(relative));
  }
  return workspace_dir(profile_dir, root_id) / relative;
}

void require_root(sqlite::Connection& conn, std::string_view root_id) {
  std::int64_t roots = 0;
  try {
    // Two counts added in one row, so there is a row to read even for an unknown id: a workspace
    // gives 1 + 0, an unknown id 0 + 0 and the throw below.
    roots = conn.prepare_cached(
                    "SELECT (SELECT COUNT(*) FROM workspaces WHERE id = ?1) + (SELECT COUNT(*) "
                    "FROM template_libraries WHERE id = ?1)")
                .query_row([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, root_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (roots == 0) throw CatalogError::workspace_not_found(root_id);
}

ParentFolder require_parent_folder(sqlite::Connection& conn, std::string_view root_id,
                                   std::string_view parent_id) {
  std::optional<std::pair<std::string, std::string>> parent;
  try {
    parent = conn.prepare_cached(
                     "SELECT kind, rel_path FROM resources WHERE id = ?1 AND workspace_id = ?2")
                 .query_optional(
                     [](sqlite::Statement& s) {
                       return std::pair(s.get<std::string>(0), s.get<std::string>(1));
                     },
                     parent_id, root_id);
  } catch (const sqlite::SqliteError&) {
    parent.reset();
  }
  if (!parent) throw CatalogError::parent_not_found(parent_id);
  if (parent->first != "folder") throw CatalogError::parent_not_folder(parent->first);
  return {std::string(parent_id), std::move(parent->second)};
}

std::string child_rel_path(const std::optional<std::string>& parent_path, std::string_view name) {
  // An empty parent path must not add a separator: "a.txt" would become "/a.txt", an absolute
  // path. With the parent "docs/2024" the result is "docs/2024/a.txt".
  if (!parent_path || parent_path->empty()) return std::string(name);
  std::string out = *parent_path;
  out.push_back('/');
  out.append(name);
  return out;
}

void validate_resource_name(std::string_view name) {
  // Trimming serves this test only; a name such as " a " passes and keeps its spaces.
  if (base::trim(name).empty()) throw CatalogError::validation("name must not be empty");
  for (char c : name) {
    // Where `char` is signed, bytes of non-ASCII UTF-8 are negative: 0xC3 would be -61 and count
    // as below 0x20. The cast keeps such names allowed.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
      throw CatalogError::validation("name must not contain '/', '\\' or control characters");
    }
  }
  if (name == "." || name == "..") throw CatalogError::validation("name must not be '.' or '..'");
}

void require_free_name(sqlite::Connection& conn, std::string_view root_id,
                       const std::optional<std::string>& parent_id, std::string_view name,
                       std::optional<std::string_view> except_id) {
  bool taken = false;
  try {
    const auto found = [](sqlite::Statement&) { return true; };
    // Two statements, because `parent_id = NULL` is true for no row and the root level needs `IS
    // NULL`. `id IS NOT` also copes with an absent `except_id`: compared with NULL it holds for
    // every row that has an id, where `<>` would match nothing and report each name as free.
    taken =
        (parent_id ? conn.prepare_cached(
                             "SELECT 1 FROM resources WHERE workspace_id = ?1 AND parent_id = "
                             "?2 AND name = ?3 AND deleted_at IS NULL AND id IS NOT ?4 LIMIT 1")
                         .query_optional(found, root_id, *parent_id, name, except_id)
                   : conn.prepare_cached(
                             "SELECT 1 FROM resources WHERE workspace_id = ?1 AND parent_id IS "
                             "NULL AND name = ?2 AND deleted_at IS NULL AND id IS NOT ?3 LIMIT 1")
                         .query_optional(found, root_id, name, except_id))
            .has_value();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (taken)
    throw CatalogError::validation("'" + std::string(name) + "' already exists in this folder");
}

// Counts afresh instead of adding or subtracting one, so repeating the call is harmless and an
// earlier wrong counter is corrected. It has to run after the rows were inserted, moved or
// deleted.
void refresh_parent_child_counts(sqlite::Connection& conn, std::string_view folder_id) {
  try {
    // Bound to the folder's own root, which also lets the count use the (root, parent) index.
    const std::int64_t count =
        conn.prepare_cached(
                "SELECT COUNT(*) FROM resources WHERE workspace_id = (SELECT workspace_id FROM "
                "resources WHERE id = ?1) AND parent_id = ?1")
            .query_row([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, folder_id);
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
    return queries::load_resource_node(conn, resource_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

}  // namespace tallow::mutations

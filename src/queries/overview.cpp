/*
 * Looks up one folder by its cleaned path, then counts its live children and lists the first of
 * them. Both steps read nodes through the same column list and row reader, so the two must stay in
 * step. The root has no row of its own, so its children are found by a null parent and it needs
 * separate SQL. SQLite failures inside the lookup go through catch_sqlite.
 */
#include "queries/overview.h"

#include <algorithm>
#include <string>

#include "base/unicode.h"
#include "queries/query_error.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

// read_overview_node takes these columns by position, so adding or moving one means renumbering
// there. The left join keeps resources without a summary, and matching the version passes over
// summaries of other versions. The text stops at WHERE for the caller's conditions.
constexpr std::string_view kNodeSelect =
    "SELECT r.id, r.name, r.kind, r.rel_path, r.description, r.summary_version, r.lifecycle, "
    "r.size_bytes, r.updated_at, fs.summary_text FROM resources r LEFT JOIN file_summaries fs ON "
    "fs.resource_id = r.id AND fs.summary_kind = 'file' AND fs.version = r.summary_version WHERE ";
// The comparison yields 1 for folders and 0 for the rest, so descending order puts folders first.
// LIMIT holds the last placeholder: the limit must be bound after all others.
constexpr std::string_view kChildOrder =
    " ORDER BY (r.kind = 'folder') DESC, r.name COLLATE NOCASE ASC LIMIT ?";

// A stored value that cannot be read as T becomes none, so one odd optional column does not fail
// the whole overview.
template <class T>
std::optional<T> lenient(const sqlite::Statement& s, int column) {
  try {
    return s.get<std::optional<T>>(column);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

std::optional<std::string> not_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Identity, path, lifecycle and time are required: a failed read there throws and ends the
// overview. Only description, size and summary are read leniently.
OverviewNode read_overview_node(const sqlite::Statement& s) {
  OverviewNode n;
  n.id = s.get<std::string>(0);
  n.name = s.get<std::string>(1);
  n.kind = s.get<std::string>(2);
  n.rel_path = s.get<std::string>(3);
  n.description = not_empty(lenient<std::string>(s, 4));
  n.lifecycle = s.get<std::string>(6);
  n.size_bytes = lenient<std::int64_t>(s, 7);
  n.updated_at = s.get<std::string>(8);
  n.summary = not_empty(lenient<std::string>(s, 9));
  return n;
}

// Removes repeated slashes too, but only at the ends: "//docs/a/" becomes "docs/a" and "///"
// becomes empty, which means the root. The result is a view into the caller's text.
std::string_view strip_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::int64_t count_of(sqlite::Statement& s) { return s.get<std::int64_t>(0); }

}  // namespace

// For example 0 and -3 give 1, and 9000 gives 500.
std::int64_t overview_limit(const std::optional<std::int64_t>& limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, 500) : 200;
}

FolderOverview build_folder_overview(sqlite::Connection& conn, std::string_view workspace_id,
                                     std::string_view folder_path,
                                     const std::optional<std::int64_t>& limit) {
  const std::int64_t max_children = overview_limit(limit);
  const std::string_view rel_path = strip_slashes(base::trim(folder_path));
  return catch_sqlite([&] {
    FolderOverview overview;
    std::optional<std::string> parent;
    if (!rel_path.empty()) {
      static const std::string self_sql =
          std::string(kNodeSelect) +
          "r.workspace_id = ? AND r.rel_path = ? AND r.deleted_at IS NULL LIMIT 1";
      overview.self_node =
          conn.prepare_cached(self_sql).query_optional(read_overview_node, workspace_id, rel_path);
      // Returns with no children, a total of 0 and truncated false, both for a path that matches
      // nothing and for a file.
      if (!overview.self_node || overview.self_node->kind != "folder") return overview;
      parent = overview.self_node->id;
    }
    auto node = [](sqlite::Statement& s) { return read_overview_node(s); };
    // In SQL "parent_id = NULL" matches no row, so the root cannot share the other branch's
    // statements.
    if (!parent) {
      overview.children_total =
          conn.prepare_cached(
                  "SELECT COUNT(*) FROM resources WHERE workspace_id = ? AND parent_id IS NULL "
                  "AND deleted_at IS NULL")
              .query_row(count_of, workspace_id);
      static const std::string sql = std::string(kNodeSelect) +
                                     "r.workspace_id = ? AND r.parent_id IS NULL AND "
                                     "r.deleted_at IS NULL" +
                                     std::string(kChildOrder);
      overview.children = conn.prepare_cached(sql).query_map(node, workspace_id, max_children);
    } else {
      // The conditions must match those of the list below, or truncated would compare different
      // sets.
      overview.children_total =
          conn.prepare_cached(
                  "SELECT COUNT(*) FROM resources WHERE workspace_id = ? AND parent_id = ? AND "
                  "deleted_at IS NULL")
              .query_row(count_of, workspace_id, *parent);
      static const std::string sql = std::string(kNodeSelect) +
                                     "r.workspace_id = ? AND r.parent_id = ? AND "
                                     "r.deleted_at IS NULL" +
                                     std::string(kChildOrder);
      overview.children =
          conn.prepare_cached(sql).query_map(node, workspace_id, *parent, max_children);
    }
    // With the default limit, 230 children give 200 listed and true; exactly 200 give false.
    overview.truncated =
        static_cast<std::int64_t>(overview.children.size()) < overview.children_total;
    return overview;
  });
}

}  // namespace tallow::queries

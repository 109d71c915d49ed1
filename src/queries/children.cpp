/*
 * Reads the live nodes of a workspace's folder tree in four ways: a counted page of one folder, a
 * breadth-first listing of everything below a folder, a walk along a path of names, and a lookup
 * by id. Each query demands that deleted_at is null and that the workspace matches. Full nodes
 * share one set of columns, joins and row reader, while the subtree listing has a lighter set of
 * its own. Both listings sort by the same rule, so that they show a folder's children alike.
 * Statement texts are built once and run through the connection's statement cache, inside
 * catch_sqlite.
 */
#include "queries/children.h"

#include <algorithm>
#include <unordered_set>

#include "base/unicode.h"
#include "queries/paging.h"
#include "queries/query_error.h"
#include "queries/resource_rows.h"
#include "sqlite/like.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

// rawSizeBytes is left out of the JSON when an entry has no size.
TALLOW_JSON_DEFINE_RECORD(SubtreeEntry, "SubtreeEntry",
                          field("parentIndex", &SubtreeEntry::parent_index),
                          field("id", &SubtreeEntry::id), field("name", &SubtreeEntry::name),
                          field("type", &SubtreeEntry::type),
                          optional("rawSizeBytes", &SubtreeEntry::raw_size_bytes).skip_if_none(),
                          field("updatedAt", &SubtreeEntry::updated_at))
TALLOW_JSON_DEFINE_RECORD(SubtreeListing, "SubtreeListing",
                          field("items", &SubtreeListing::items),
                          field("truncated", &SubtreeListing::truncated))

namespace {

// Both arguments go into the SQL text as they are, so pass only constant fragments and bind the
// values. The placeholder numbers in limit must continue those used in where.
std::string page_sql(std::string_view where, std::string_view limit) {
  std::string sql = "SELECT ";
  sql += kNodeColumns;
  sql += " FROM resources r";
  sql += kNodeJoins;
  sql += " WHERE ";
  sql += where;
  // The CASE puts folders before everything else, then names sort without regard to ASCII case:
  // "b.txt", "Docs" and "A.txt" come out as Docs, A.txt, b.txt.
  sql += " ORDER BY CASE r.kind WHEN 'folder' THEN 0 ELSE 1 END, r.name COLLATE NOCASE ";
  sql += limit;
  return sql;
}

// Fits only statements that select kNodeColumns, because the columns are read by position.
ResourceNode node_of_row(sqlite::Statement& s) {
  return resource_row_to_node(read_resource_row(s));
}

std::int64_t count_of(sqlite::Statement& s) { return s.get<std::int64_t>(0); }

// The listing's order with only the columns a subtree entry shows, and no joins.
std::string subtree_sql(std::string_view where, std::string_view limit) {
  // subtree_entry_of_row reads these columns by position, so change the two together. The ORDER BY
  // below has to stay equal to the one in page_sql, or the subtree and the paged listing would
  // disagree.
  std::string sql = "SELECT r.id, r.name, r.kind, r.size_bytes, r.updated_at FROM resources r WHERE ";
  sql += where;
  sql += " ORDER BY CASE r.kind WHEN 'folder' THEN 0 ELSE 1 END, r.name COLLATE NOCASE ";
  sql += limit;
  return sql;
}

// Leaves parent_index unset: a row does not know its place in the listing, so
// list_workspace_subtree fills it in.
SubtreeEntry subtree_entry_of_row(sqlite::Statement& s) {
  SubtreeEntry e;
  e.id = s.get<std::string>(0);
  e.name = s.get<std::string>(1);
  e.type = s.get<std::string>(2);
  e.raw_size_bytes = s.get<std::optional<std::int64_t>>(3);
  e.updated_at = s.get<std::string>(4);
  return e;
}

}  // namespace

std::int64_t node_page_size(const std::optional<std::int64_t>& limit) {
  if (!limit) return 200;
  return *limit < 1 ? 1 : *limit;
}

PagedItems<ResourceNode> list_workspace_children_page(
    sqlite::Connection& conn, std::string_view workspace_id,
    const std::optional<std::string>& parent_id, const std::optional<std::string>& cursor,
    const std::optional<std::int64_t>& limit, const std::optional<std::string>& search_query) {
  const std::int64_t size = node_page_size(limit);
  const std::int64_t offset = parse_cursor(cursor);
  std::optional<std::string> pattern;
  if (search_query) {
    const std::string_view q = base::trim(*search_query);
    // The wildcards around the escaped text make this a "contains" match: " 50% " is trimmed and
    // becomes %50\%%, where the backslash matches the ESCAPE clause of the queries. A blank query
    // leaves pattern empty and filters nothing.
    if (!q.empty()) pattern = "%" + sqlite::escape_like(q) + "%";
  }

  return catch_sqlite([&] {
    PagedItems<ResourceNode> page;
    // The root level needs statements of its own, since parent_id = NULL is never true in SQL. In
    // each of the four branches the count and the page must filter alike, or total would not fit
    // the rows that the cursor steps through.
    if (!parent_id && !pattern) {
      page.total = conn.prepare_cached(
                           "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND parent_id "
                           "IS NULL AND deleted_at IS NULL")
                       .query_row(count_of, workspace_id);
      static const std::string sql =
          page_sql("r.workspace_id = ?1 AND r.parent_id IS NULL AND r.deleted_at IS NULL",
                   "LIMIT ?2 OFFSET ?3");
      page.items = conn.prepare_cached(sql).query_map(node_of_row, workspace_id, size, offset);
    } else if (!parent_id) {
      page.total = conn.prepare_cached(
                           "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND parent_id "
                           "IS NULL AND name LIKE ?2 COLLATE NOCASE ESCAPE '\\' AND deleted_at "
                           "IS NULL")
                       .query_row(count_of, workspace_id, *pattern);
      // The pattern takes ?2 here, which moves the page size and offset to ?3 and ?4; the bind
      // order below follows that numbering.
      static const std::string sql = page_sql(
          "r.workspace_id = ?1 AND r.parent_id IS NULL AND r.name LIKE ?2 COLLATE NOCASE ESCAPE "
          "'\\' AND r.deleted_at IS NULL",
          "LIMIT ?3 OFFSET ?4");
      page.items =
          conn.prepare_cached(sql).query_map(node_of_row, workspace_id, *pattern, size, offset);
    } else if (!pattern) {
      page.total = conn.prepare_cached(
                           "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND parent_id = "
                           "?2 AND deleted_at IS NULL")
                       .query_row(count_of, workspace_id, *parent_id);
      static const std::string sql =
          page_sql("r.workspace_id = ?1 AND r.parent_id = ?2 AND r.deleted_at IS NULL",
                   "LIMIT ?3 OFFSET ?4");
      page.items =
          conn.prepare_cached(sql).query_map(node_of_row, workspace_id, *parent_id, size, offset);
    } else {
      page.total = conn.prepare_cached(
                           "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND parent_id = "
                           "?2 AND name LIKE ?3 COLLATE NOCASE ESCAPE '\\' AND deleted_at IS NULL")
                       .query_row(count_of, workspace_id, *parent_id, *pattern);
      static const std::string sql = page_sql(
          "r.workspace_id = ?1 AND r.parent_id = ?2 AND r.name LIKE ?3 COLLATE NOCASE ESCAPE "
          "'\\' AND r.deleted_at IS NULL",
          "LIMIT ?4 OFFSET ?5");
      page.items = conn.prepare_cached(sql).query_map(node_of_row, workspace_id, *parent_id,
                                                      *pattern, size, offset);
    }
    // Uses the number of rows returned, not the size asked for: with offset 200, 50 rows and a
    // total of 250, the page ends exactly at the total.
    page.next_cursor = next_cursor(offset, page.items.size(), page.total);
    return page;
  });
}

SubtreeListing list_workspace_subtree(sqlite::Connection& conn, std::string_view workspace_id,
                                      const std::optional<std::string>& parent_id,
                                      std::int64_t limit) {
  // A limit of 0 becomes 1 and 80000 becomes 50000.
  const std::int64_t cap = std::clamp<std::int64_t>(limit, 1, kMaxSubtreeLimit);
  // The listing's own statements, less the count: one more row than is still wanted tells
  // whether the limit cut the listing.
  static const std::string root_sql = subtree_sql(
      "r.workspace_id = ?1 AND r.parent_id IS NULL AND r.deleted_at IS NULL", "LIMIT ?2");
  static const std::string child_sql =
      subtree_sql("r.workspace_id = ?1 AND r.parent_id = ?2 AND r.deleted_at IS NULL", "LIMIT ?3");
  return catch_sqlite([&] {
    SubtreeListing out;
    // A damaged catalogue may hold a cycle of parents: a folder is listed once.
    std::unordered_set<std::string> listed;
    // A folder whose children are still to be read. Its index is its position in out.items, none
    // for the starting folder; an id of none stands for the workspace root.
    struct Pending {
      std::optional<std::int64_t> index;
      std::optional<std::string> id;
    };
    std::vector<Pending> level{{std::nullopt, parent_id}};
    // Each round reads the children of one level and gathers their folders in next, which gives
    // the breadth-first order.
    while (!level.empty() && !out.truncated) {
      std::vector<Pending> next;
      for (const Pending& folder : level) {
        // Marks folders when they are expanded, not when they appear. If A holds B and B holds A,
        // a listing from A shows B and then A once more, but does not open A again. The root has
        // no id and occurs only in the first level.
        if (folder.id && !listed.insert(*folder.id).second) continue;
        // With a cap of 10 and 7 items held this asks for 4 rows: three to fill the listing and
        // one to show that more exists. Once the listing is full it still asks for 1, to learn
        // whether a later folder holds anything. It never drops below 1, which matters because
        // SQLite reads a negative LIMIT as no limit.
        const std::int64_t wanted = cap - static_cast<std::int64_t>(out.items.size()) + 1;
        std::vector<SubtreeEntry> children =
            folder.id ? conn.prepare_cached(child_sql)
                            .query_map(subtree_entry_of_row, workspace_id, *folder.id, wanted)
                      : conn.prepare_cached(root_sql)
                            .query_map(subtree_entry_of_row, workspace_id, wanted);
        for (SubtreeEntry& child : children) {
          // Only the extra row can get here; it sets the flag and is not added.
          if (static_cast<std::int64_t>(out.items.size()) == cap) {
            out.truncated = true;
            break;
          }
          // The position this child is about to take; its own children will carry it as their
          // parent_index.
          const auto index = static_cast<std::int64_t>(out.items.size());
          // Has to come before the move into out.items below, which empties child.id.
          if (child.type == "folder") next.push_back({index, child.id});
          child.parent_index = folder.index;
          out.items.push_back(std::move(child));
        }
        if (out.truncated) break;
      }
      // The new level is swapped in only after the loop, because adding to level while iterating
      // over it would invalidate the iteration.
      level = std::move(next);
    }
    return out;
  });
}

std::vector<ResourceNode> resolve_workspace_path_nodes(sqlite::Connection& conn,
                                                       std::string_view workspace_id,
                                                       const std::optional<std::string>& parent_id,
                                                       const std::vector<std::string>& names) {
  // Exact names seek the (workspace_id, parent_id, name) index instead of scanning a folder.
  static const std::string root_sql = page_sql(
      "r.workspace_id = ?1 AND r.parent_id IS NULL AND r.name = ?2 AND r.deleted_at IS NULL",
      "LIMIT 1");
  // With LIMIT 1, the folders-first order of page_sql decides which row wins when a folder and a
  // file share the name.
  static const std::string child_sql = page_sql(
      "r.workspace_id = ?1 AND r.parent_id = ?2 AND r.name = ?3 AND r.deleted_at IS NULL",
      "LIMIT 1");
  return catch_sqlite([&] {
    std::vector<ResourceNode> found;
    std::optional<std::string> parent = parent_id;
    for (const std::string& name : names) {
      // Each name costs one query, made against the node found for the name before it.
      std::optional<ResourceNode> hit =
          parent ? conn.prepare_cached(child_sql)
                       .query_optional(node_of_row, workspace_id, *parent, name)
                 : conn.prepare_cached(root_sql).query_optional(node_of_row, workspace_id, name);
      if (!hit) break;
      // The type and id are read before hit is moved into found.
      const bool folder = hit->type == "folder";
      parent = hit->id;
      found.push_back(std::move(*hit));
      // A file ends the walk: for "docs", "a.txt", "x" with a.txt a file, two nodes come back. A
      // caller learns whether the whole path was found by comparing the number of nodes with the
      // number of names.
      if (!folder) break;
    }
    return found;
  });
}

std::optional<ResourceNode> load_live_resource_node(sqlite::Connection& conn,
                                                    std::string_view workspace_id,
                                                    std::string_view resource_id) {
  // Selects the same columns and joins as page_sql because node_of_row reads the row, but needs no
  // order or limit for a lookup by id. Note the binding: ?1 is the resource, ?2 the workspace.
  static const std::string sql =
      "SELECT " + std::string(kNodeColumns) + " FROM resources r" + std::string(kNodeJoins) +
      " WHERE r.id = ?1 AND r.workspace_id = ?2 AND r.deleted_at IS NULL";
  return catch_sqlite([&] {
    return conn.prepare_cached(sql).query_optional(node_of_row, resource_id, workspace_id);
  });
}

}  // namespace tallow::queries

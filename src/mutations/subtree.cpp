/*
 * Builds and runs the recursive SQL that walks resources along parent_id. Downward walks share the
 * text of subtree_cte(), so their callers bind the top resource and its root first; the upward
 * walk has its own statement. Both start with the resource itself at depth 0, and the downward
 * functions drop that row with depth > 0, which leaves any change to the top row to the caller.
 */
#include "mutations/subtree.h"

#include "sqlite/sqlite.h"

namespace tallow::mutations {

const std::string& subtree_cte() {
  // A resource has one parent, so a walk down from ?1 can only come round again through ?1
  // itself: leaving ?1 out of the recursive step ends every cycle.
  static const std::string cte =
      "WITH RECURSIVE subtree(id, depth) AS (SELECT ?1, 0 UNION ALL SELECT r.id, s.depth + 1 "
      "FROM subtree s JOIN resources r ON r.workspace_id = ?2 AND r.parent_id = s.id "
      "WHERE r.id <> ?1 AND s.depth < " +
      std::to_string(kMaxTreeDepth) + ") ";
  return cte;
}

std::vector<std::string> descendant_ids(sqlite::Connection& conn, std::string_view root_id,
                                        std::string_view resource_id) {
  return conn.prepare_cached(subtree_cte() + "SELECT id FROM subtree WHERE depth > 0")
      .query_map([](sqlite::Statement& s) { return s.get<std::string>(0); }, resource_id, root_id);
}

void rewrite_descendant_paths(sqlite::Connection& conn, std::string_view root_id,
                              std::string_view resource_id, std::string_view old_prefix,
                              std::string_view new_prefix, std::string_view now,
                              std::optional<std::string_view> new_root) {
  // With ?4 "docs/" and ?3 "old/docs/", "docs/a.md" becomes "old/docs/a.md". Comparing by SUBSTR
  // instead of LIKE keeps % and _ in names literal. A path without the prefix stays as it is, but
  // its updated_at still changes.
  static const std::string rewrite =
      subtree_cte() +
      "UPDATE resources SET rel_path = CASE WHEN SUBSTR(rel_path, 1, LENGTH(?4)) = ?4 THEN ?3 "
      "|| SUBSTR(rel_path, LENGTH(?4) + 1) ELSE rel_path END, updated_at = ?5";
  // By rowid, so the rows are visited in table order rather than in the walk's.
  static const std::string where =
      " WHERE rowid IN (SELECT r.rowid FROM subtree s JOIN resources r ON r.id = s.id WHERE "
      "s.depth > 0)";
  if (new_root) {
    conn.prepare_cached(rewrite + ", workspace_id = ?6" + where)
        .execute(resource_id, root_id, new_prefix, old_prefix, now, *new_root);
  } else {
    conn.prepare_cached(rewrite + where).execute(resource_id, root_id, new_prefix, old_prefix, now);
  }
}

bool is_self_or_ancestor(sqlite::Connection& conn, std::string_view ancestor_id,
                         std::string_view node_id) {
  // Equal ids match at depth 0. The walk ends at ?2, at a row without a parent or at an id that
  // has no row; a loop that misses ?2 is cut by the depth limit.
  static const std::string sql =
      "WITH RECURSIVE up(id, depth) AS (SELECT ?1, 0 UNION ALL SELECT r.parent_id, u.depth + 1 "
      "FROM up u JOIN resources r ON r.id = u.id WHERE r.parent_id IS NOT NULL AND u.id <> ?2 "
      "AND u.depth < " +
      std::to_string(kMaxTreeDepth) + ") SELECT 1 FROM up WHERE id = ?2 LIMIT 1";
  return conn.prepare_cached(sql)
      .query_optional([](sqlite::Statement&) { return true; }, node_id, ancestor_id)
      .has_value();
}

}  // namespace tallow::mutations

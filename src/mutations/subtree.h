#pragma once
// Subtrees and ancestors, always found through parent links inside one root, never by a path
// prefix, so two folders of one name never reach each other's contents. The walks stop at the
// subtree's own top when damaged links lead back to it and at kMaxTreeDepth, so damaged data can
// neither hang them nor make them grow without end.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

inline constexpr int kMaxTreeDepth = 10'000;

// "WITH RECURSIVE subtree(id, depth) AS (...)": the resource ?1 (depth 0) and every row of root ?2
// below it. A statement starts with this text and goes on with its own SELECT, UPDATE or DELETE
// that reads `subtree`; further parameters start at ?3.
const std::string& subtree_cte();

// The ids of the resource's descendants in root `root_id` (the resource itself left out), those
// nearer the top first. Throws sqlite::SqliteError.
std::vector<std::string> descendant_ids(sqlite::Connection& conn, std::string_view root_id,
                                        std::string_view resource_id);

// Rewrites the descendants of `resource_id` in root `root_id` in one statement: a `rel_path` that
// begins with `old_prefix` gets `new_prefix` in its place, `updated_at` becomes `now`, and with
// `new_root` the rows move to that root. The root id is set only when it changes, since every
// index that holds it is rewritten for each row that sets it. Throws sqlite::SqliteError.
void rewrite_descendant_paths(sqlite::Connection& conn, std::string_view root_id,
                              std::string_view resource_id, std::string_view old_prefix,
                              std::string_view new_prefix, std::string_view now,
                              std::optional<std::string_view> new_root = std::nullopt);

// Whether `ancestor_id` is `node_id` or lies on its chain of parents. Throws sqlite::SqliteError.
bool is_self_or_ancestor(sqlite::Connection& conn, std::string_view ancestor_id,
                         std::string_view node_id);

}  // namespace tallow::mutations

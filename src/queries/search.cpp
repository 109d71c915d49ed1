#include "queries/search.h"

#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "queries/children.h"
#include "queries/paging.h"
#include "queries/query_error.h"
#include "queries/resource_rows.h"
#include "queries/trees.h"
#include "sqlite/like.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

constexpr double kFullTextScore = 1.0;
constexpr double kPrefixScore = 0.6;

constexpr std::string_view kSummaryJoin =
    " LEFT JOIN file_summaries fs ON fs.resource_id = r.id AND fs.summary_kind = 'file' AND "
    "fs.version = r.summary_version";

std::string hit_sql(std::string_view from, std::string_view where, std::string_view order) {
  std::string sql = "SELECT ";
  sql += kNodeColumns;
  sql += ", fs.summary_text FROM ";
  sql += from;
  sql += kNodeJoins;
  sql += kSummaryJoin;
  sql += " WHERE ";
  sql += where;
  sql += order;
  return sql;
}

struct Statements {
  std::string count;
  std::string page;
};

// The two statements of each mode, with and without the folder clause.
const Statements& prefix_statements(bool folders_only) {
  static const auto make = [](std::string_view folders) {
    const std::string where =
        "r.workspace_id = ?1 AND r.name LIKE ?2 COLLATE NOCASE ESCAPE '\\' "
        "AND r.deleted_at IS NULL" +
        std::string(folders);
    return Statements{
        "SELECT COUNT(*) FROM resources r WHERE " + where,
        hit_sql("resources r", where,
                " ORDER BY CASE r.kind WHEN 'folder' THEN 0 ELSE 1 END, r.name COLLATE NOCASE "
                "LIMIT ?3 OFFSET ?4")};
  };
  static const Statements all = make(""), folders = make(" AND r.kind = 'folder'");
  return folders_only ? folders : all;
}

const Statements& full_text_statements(bool folders_only) {
  static const auto make = [](std::string_view folders) {
    const std::string where =
        "r.workspace_id = ?1 AND resources_fts MATCH ?2 AND r.deleted_at IS NULL" +
        std::string(folders);
    const std::string from = "resources_fts f JOIN resources r ON r.id = f.resource_id";
    return Statements{"SELECT COUNT(*) FROM " + from + " WHERE " + where,
                      hit_sql(from, where, " ORDER BY r.name COLLATE NOCASE LIMIT ?3 OFFSET ?4")};
  };
  static const Statements all = make(""), folders = make(" AND r.kind = 'folder'");
  return folders_only ? folders : all;
}

// Whether the best score of the match among the workspace's live resources is strong. A failure
// of the probe counts as no.
bool strong_match(sqlite::Connection& conn, std::string_view workspace_id,
                  const std::string& match) {
  try {
    const auto best =
        conn.prepare_cached(
                "SELECT bm25(resources_fts) FROM resources_fts JOIN resources r ON r.id = "
                "resources_fts.resource_id WHERE resources_fts MATCH ?1 AND r.workspace_id = ?2 "
                "AND r.deleted_at IS NULL ORDER BY 1 LIMIT 1")
            .query_optional([](sqlite::Statement& s) { return s.get<std::optional<double>>(0); },
                            match, workspace_id);
    return best && *best && std::fabs(**best) >= kStrongMatchScore;
  } catch (const sqlite::SqliteError&) {
    return false;
  }
}

// Parent ids from the direct parent up, reversed: outermost first. Stops at a row without
// parent, a missing row, a failed read, a revisited id or the depth limit.
std::vector<std::string> ancestors_of(sqlite::Connection& conn, const std::string& id) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen{id};
  std::string current = id;
  sqlite::Statement& stmt = conn.prepare_cached("SELECT parent_id FROM resources WHERE id = ?1");
  while (out.size() < kMaxTreeDepth) {
    std::optional<std::optional<std::string>> parent;
    try {
      parent = stmt.query_optional(
          [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); }, current);
    } catch (const sqlite::SqliteError&) {
      break;
    }
    if (!parent || !*parent || !seen.insert(**parent).second) break;
    current = **parent;
    out.push_back(current);
  }
  return {out.rbegin(), out.rend()};
}

}  // namespace

std::string fts_query_of(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Skip white space, then take one term up to the next white space.
    base::Utf8Step step = base::decode_utf8(text, pos);
    if (step.valid && base::is_white_space(step.code_point)) {
      pos += step.length;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size()) {
      step = base::decode_utf8(text, end);
      if (step.valid && base::is_white_space(step.code_point)) break;
      end += step.length;
    }
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : text.substr(pos, end - pos)) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    pos = end;
  }
  return out;
}

PagedItems<ResourceSearchHit> search_workspace_resources(sqlite::Connection& conn,
                                                         std::string_view workspace_id,
                                                         std::string_view query,
                                                         const std::optional<std::string>& cursor,
                                                         const std::optional<std::int64_t>& limit,
                                                         bool folders_only) {
  const std::int64_t offset = parse_cursor(cursor);
  const std::string_view q = base::trim(query);
  PagedItems<ResourceSearchHit> page;
  if (q.empty()) return page;
  std::int64_t size = node_page_size(limit);

  return catch_sqlite([&] {
    const bool full_text = base::code_point_count(q) > kShortQueryCodePoints;
    const std::string pattern = full_text ? fts_query_of(q) : sqlite::escape_like(q) + "%";
    const Statements& sql =
        full_text ? full_text_statements(folders_only) : prefix_statements(folders_only);
    if (full_text && strong_match(conn, workspace_id, pattern)) size = kStrongMatchPageSize;

    page.total = conn.prepare_cached(sql.count).query_row(
        [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, workspace_id, pattern);
    page.items = conn.prepare_cached(sql.page).query_map(
        [&](sqlite::Statement& s) {
          ResourceSearchHit hit;
          hit.node = resource_row_to_node(read_resource_row(s));
          hit.summary = s.get<std::optional<std::string>>(23);
          if (hit.summary && hit.summary->empty()) hit.summary.reset();
          hit.score = full_text ? kFullTextScore : kPrefixScore;
          return hit;
        },
        workspace_id, pattern, size, offset);
    for (ResourceSearchHit& hit : page.items) hit.ancestors = ancestors_of(conn, hit.node.id);
    page.next_cursor = next_cursor(offset, page.items.size(), page.total);
    return page;
  });
}

}  // namespace tallow::queries

#include "queries/search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "queries/children.h"
#include "queries/name_order.h"
#include "queries/paging.h"
#include "queries/query_error.h"
#include "queries/resource_rows.h"
#include "queries/trees.h"
#include "sqlite/collation.h"
#include "sqlite/int64_list.h"
#include "sqlite/like.h"
#include "sqlite/sqlite.h"
#include "sqlite/transaction.h"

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

// The LIKE condition of each short term, numbered from ?`first`: the term occurs in one of the
// full-text row's searched texts (the content table's columns after the resource id).
std::string short_term_clauses(std::size_t count, std::size_t first) {
  std::string sql;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string param = "?" + std::to_string(first + i);
    sql += " AND (";
    for (int column = 1; column <= 6; ++column) {
      if (column > 1) sql += " OR ";
      sql += "fc.c" + std::to_string(column) + " LIKE " + param + " ESCAPE '\\'";
    }
    sql += ')';
  }
  return sql;
}

// The full-text query of a text: the terms the trigram index can match, and LIKE patterns for
// the terms too short for it.
struct FullTextQuery {
  std::string match;  // empty when every term is short
  std::vector<std::string> short_patterns;
};

FullTextQuery full_text_query_of(std::string_view text) {
  FullTextQuery query;
  std::vector<std::string_view> long_terms;
  for (std::string_view term : search_terms_of(text)) {
    if (base::code_point_count(term) < kIndexTermCodePoints)
      query.short_patterns.push_back("%" + sqlite::escape_like(term) + "%");
    else
      long_terms.push_back(term);
  }
  query.match = fts_query_of_terms(long_terms);
  return query;
}

// The query's parameters after the workspace id: the index query, when there is one, then the
// short terms' patterns.
std::vector<std::string> match_params(std::string_view workspace_id, const FullTextQuery& query) {
  std::vector<std::string> params{std::string(workspace_id)};
  if (!query.match.empty()) params.push_back(query.match);
  params.insert(params.end(), query.short_patterns.begin(), query.short_patterns.end());
  return params;
}

// The full-text rows with their texts (fc, the index's content table) for the LIKE clauses of
// short terms, joined to their resources.
constexpr std::string_view kFullTextWithTextsFrom =
    "resources_fts f CROSS JOIN resources_fts_content fc ON fc.id = f.rowid CROSS JOIN resources "
    "r ON r.rowid = f.rowid";

// The FROM clause of a full-text statement: the content table is joined only for short terms.
std::string_view full_text_from(const FullTextQuery& query) {
  return query.short_patterns.empty() ? kFullTextMatchFrom : kFullTextWithTextsFrom;
}

// The workspace's live matches of the query, by row id and name, in the index's order: the
// order the page statement would read them in before sorting by name. Without an index query
// the full-text rows are read in row id order, which is the index's order too.
std::string full_text_match_sql(const FullTextQuery& query, bool folders_only) {
  const std::string_view folders = folders_only ? " AND r.kind = 'folder'" : "";
  if (query.match.empty()) {
    return "SELECT r.rowid, r.name FROM resources_fts_content fc CROSS JOIN resources r ON "
           "r.rowid = fc.id WHERE r.workspace_id = ?1 AND r.deleted_at IS NULL" +
           std::string(folders) + short_term_clauses(query.short_patterns.size(), 2);
  }
  return "SELECT r.rowid, r.name FROM " + std::string(full_text_from(query)) +
         " WHERE r.workspace_id = ?1 AND resources_fts MATCH ?2 AND r.deleted_at IS NULL" +
         std::string(folders) + short_term_clauses(query.short_patterns.size(), 3);
}

// Whether the best score of the match among the workspace's live resources holding every term
// is strong. bm25 is never positive, so the first score that is strong enough decides, and the
// scan stops there. Without an index query there is no score. A failure of the probe counts as
// no.
bool strong_match(sqlite::Connection& conn, std::string_view workspace_id,
                  const FullTextQuery& query) {
  if (query.match.empty()) return false;
  try {
    sqlite::Statement& stmt = conn.prepare_cached(
        "SELECT bm25(resources_fts) FROM " + std::string(full_text_from(query)) +
        " WHERE r.workspace_id = ?1 AND resources_fts MATCH ?2 AND r.deleted_at IS NULL" +
        short_term_clauses(query.short_patterns.size(), 3));
    stmt.bind_all_texts(match_params(workspace_id, query));
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      const auto score = stmt.get<std::optional<double>>(0);
      if (score && std::fabs(*score) >= kStrongMatchScore) return true;
    }
    return false;
  } catch (const sqlite::SqliteError&) {
    return false;
  }
}

ResourceSearchHit read_hit(sqlite::Statement& s, double score) {
  ResourceSearchHit hit;
  hit.node = resource_row_to_node(read_resource_row(s));
  hit.summary = s.get<std::optional<std::string>>(23);
  if (hit.summary && hit.summary->empty()) hit.summary.reset();
  hit.score = score;
  return hit;
}

struct Match {
  std::int64_t rowid;
  std::string name;
  std::size_t seq;  // the match's place in the index's order
};

// The page statement's order: by name under NOCASE, equal names in the index's order.
bool match_before(const Match& a, const Match& b) {
  const int c = sqlite::compare_nocase(a.name, b.name);
  return c != 0 ? c < 0 : a.seq < b.seq;
}

// One page of full-text hits: the matches are read once, by row id and name, for the total and
// the order, keeping only the first `offset + size` in order (a bounded heap, so a common term
// never holds every name); only the page's rows are read whole.
void full_text_page(sqlite::Connection& conn, std::string_view workspace_id,
                    const FullTextQuery& query, bool folders_only, std::int64_t size,
                    std::int64_t offset, PagedItems<ResourceSearchHit>& page) {
  const std::size_t start = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
  const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(size, 0));
  const std::size_t bound = start > SIZE_MAX - kept ? SIZE_MAX : start + kept;
  std::vector<Match> best;  // a max-heap under match_before while reading
  std::size_t total = 0;
  {
    sqlite::Statement& stmt = conn.prepare_cached(full_text_match_sql(query, folders_only));
    stmt.bind_all_texts(match_params(workspace_id, query));
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      const std::size_t seq = total++;
      const std::string_view name = stmt.column_bytes(1);
      if (best.size() < bound) {
        best.push_back(Match{stmt.get<std::int64_t>(0), std::string(name), seq});
        std::push_heap(best.begin(), best.end(), match_before);
      } else if (bound > 0 && sqlite::compare_nocase(name, best.front().name) < 0) {
        // A later match with an equal name comes after every kept one: only a smaller name
        // displaces the last kept match.
        std::pop_heap(best.begin(), best.end(), match_before);
        best.back() = Match{stmt.get<std::int64_t>(0), std::string(name), seq};
        std::push_heap(best.begin(), best.end(), match_before);
      }
    }
  }
  std::sort_heap(best.begin(), best.end(), match_before);
  page.total = static_cast<std::int64_t>(total);
  static const std::string row_sql = hit_sql("resources r", "r.rowid = ?1", "");
  sqlite::Statement& row = conn.prepare_cached(row_sql);
  for (std::size_t i = std::min(start, best.size()); i < best.size(); ++i) {
    auto hit = row.query_optional([](sqlite::Statement& s) { return read_hit(s, kFullTextScore); },
                                  best[i].rowid);
    if (hit) page.items.push_back(std::move(*hit));
  }
}

// ---- The index-first plan ----
//
// Reading each match's resource row costs a table lookup, many times the index's own pass over
// the match. Where the other resources are few, the workspace's live matches are the index's
// matches less the rows known not to qualify, read from indexes (every full-text row lives under
// its resource's row id, see mutations/resource_fts.h); the page comes from the ends of the
// workspace's name index when the matches are dense enough there, else from the names of the live
// matches only. Past a budget on the rows it reads, the plan above runs instead, so a plan that
// does not fit costs a bounded part of a search more.

// Rows of other workspaces and recycled ones read, per match, before the lookups win.
constexpr std::size_t kUnqualifiedRowsPerMatch = 4;
// Entries of the name index read, per live match, before the names are looked up instead.
constexpr std::size_t kNameIndexStepsPerMatch = 4;

// The index's matches in ascending row id order, each marked whether its resource qualifies.
struct LiveMatches {
  std::vector<std::int64_t> rowids;
  std::vector<char> live;  // parallel to rowids
  std::size_t count = 0;   // of live ones

  // The place of a live match, or none.
  std::optional<std::size_t> find(std::int64_t rowid) const {
    const auto it = std::lower_bound(rowids.begin(), rowids.end(), rowid);
    if (it == rowids.end() || *it != rowid) return std::nullopt;
    const auto at = static_cast<std::size_t>(it - rowids.begin());
    return live[at] ? std::optional<std::size_t>(at) : std::nullopt;
  }
};

// The matches of `match`, all of them marked live at first. The row ids come as one value:
// handing out a row per match would cost more than the index's pass itself.
LiveMatches index_matches(sqlite::Connection& conn, const std::string& match) {
  LiveMatches out;
  sqlite::Statement& stmt = conn.prepare_cached(
      "SELECT int64_list(rowid) FROM resources_fts WHERE resources_fts MATCH ?1");
  stmt.bind_all(match);
  {
    sqlite::ResetGuard reset(stmt);
    if (stmt.step()) out.rowids = sqlite::decode_int64_list(stmt.column_bytes(0));
  }
  // The index hands its matches out in row id order; sorting only guards that.
  if (!std::is_sorted(out.rowids.begin(), out.rowids.end()))
    std::sort(out.rowids.begin(), out.rowids.end());
  out.live.assign(out.rowids.size(), 1);
  out.count = out.rowids.size();
  return out;
}

// Unmarks the matches of other workspaces' resources and of the workspace's recycled ones,
// read from indexes. False when there are more of those rows than the budget.
bool drop_unqualified(sqlite::Connection& conn, std::string_view workspace_id,
                      LiveMatches& matches) {
  if (matches.rowids.empty()) return true;
  const std::size_t budget = kUnqualifiedRowsPerMatch * matches.rowids.size();
  sqlite::Statement& stmt = conn.prepare_cached(
      "SELECT rowid FROM resources WHERE workspace_id < ?1 UNION ALL SELECT rowid FROM resources "
      "WHERE workspace_id > ?1 UNION ALL SELECT rowid FROM resources WHERE workspace_id = ?1 AND "
      "deleted_at IS NOT NULL");
  stmt.bind_all(workspace_id);
  sqlite::ResetGuard reset(stmt);
  std::size_t seen = 0;
  while (stmt.step()) {
    if (++seen > budget) return false;
    if (const auto at = matches.find(stmt.get<std::int64_t>(0))) {
      matches.live[*at] = 0;
      --matches.count;
    }
  }
  return true;
}

// strong_match over the live matches, by the index's scores alone.
bool strong_live_match(sqlite::Connection& conn, const std::string& match,
                       const LiveMatches& matches) {
  if (matches.count == 0) return false;
  try {
    sqlite::Statement& stmt = conn.prepare_cached(
        "SELECT rowid, bm25(resources_fts) FROM resources_fts WHERE resources_fts MATCH ?1 ORDER "
        "BY rowid");
    stmt.bind_all(match);
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      if (!matches.find(stmt.get<std::int64_t>(0))) continue;
      const auto score = stmt.get<std::optional<double>>(1);
      if (score && std::fabs(*score) >= kStrongMatchScore) return true;
    }
    return false;
  } catch (const sqlite::SqliteError&) {
    return false;
  }
}

// The page's row ids, `count` live matches from `start` in the page order, read from the
// workspace's name index (names under NOCASE, equal names by row id: the index's order, as
// match_before has it). The index is read from both ends at once: from the front up to the
// page's last match, from the back until every match was seen, whichever ends first, so the
// matches may sit at either end of the name order. None when that passes the budget.
std::optional<std::vector<std::int64_t>> page_by_name_index(sqlite::Connection& conn,
                                                            std::string_view workspace_id,
                                                            const LiveMatches& matches,
                                                            std::size_t start, std::size_t count) {
  std::vector<std::int64_t> page;
  if (count == 0 || start >= matches.count) return page;
  const std::size_t wanted = std::min(count, matches.count - start);
  const std::size_t budget = kNameIndexStepsPerMatch * matches.count;
  sqlite::Statement& front = conn.prepare_cached(
      "SELECT rowid FROM resources WHERE workspace_id = ?1 ORDER BY name COLLATE NOCASE, rowid");
  sqlite::Statement& back = conn.prepare_cached(
      "SELECT rowid FROM resources WHERE workspace_id = ?1 ORDER BY name COLLATE NOCASE DESC, "
      "rowid DESC");
  front.bind_all(workspace_id);
  back.bind_all(workspace_id);
  sqlite::ResetGuard reset_front(front), reset_back(back);
  std::vector<std::int64_t> from_back;  // every live match seen from the back, last first
  // The page out of the matches seen from the back, once they are all there is.
  const auto page_from_back = [&] {
    const std::size_t end = std::min(start + wanted, from_back.size());
    page.clear();
    for (std::size_t i = start; i < end; ++i) page.push_back(from_back[from_back.size() - 1 - i]);
    return page;
  };
  std::size_t seen = 0, found = 0;
  while (seen < budget) {
    seen += 2;
    // A side that runs out has read the whole index: the page is what it found (short only
    // where a match has no resource row).
    if (!front.step()) return page;
    if (matches.find(front.get<std::int64_t>(0)) && found++ >= start) {
      page.push_back(front.get<std::int64_t>(0));
      if (page.size() == wanted) return page;
    }
    if (!back.step()) return page_from_back();
    if (!matches.find(back.get<std::int64_t>(0))) continue;
    from_back.push_back(back.get<std::int64_t>(0));
    if (from_back.size() == matches.count) return page_from_back();
  }
  return std::nullopt;
}

// The page's row ids from the places of the live matches in the workspace's kept name order:
// the first `start + count` places, partly sorted. None when a live match has no place there.
std::optional<std::vector<std::int64_t>> page_by_name_order(const NameOrder& order,
                                                            const LiveMatches& matches,
                                                            std::size_t start, std::size_t count) {
  std::vector<std::pair<std::uint32_t, std::int64_t>> placed;  // place, row id
  placed.reserve(matches.count);
  for (std::size_t i = 0; i < matches.rowids.size(); ++i) {
    if (!matches.live[i]) continue;
    const auto place = order.place_of(matches.rowids[i]);
    if (!place) return std::nullopt;
    placed.emplace_back(*place, matches.rowids[i]);
  }
  std::vector<std::int64_t> page;
  if (start >= placed.size()) return page;
  const std::size_t end = start + std::min(count, placed.size() - start);
  std::partial_sort(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(end),
                    placed.end());
  for (std::size_t i = start; i < end; ++i) page.push_back(placed[i].second);
  return page;
}

// The page's row ids from the names of the live matches, keeping the first `start + count` in
// page order (as full_text_page does). The names come from one pass over the matches joined to
// their rows, which costs less than a statement run per name.
std::vector<std::int64_t> page_by_name_lookups(sqlite::Connection& conn, const std::string& match,
                                               const LiveMatches& matches, std::size_t start,
                                               std::size_t count) {
  const std::size_t bound = start > SIZE_MAX - count ? SIZE_MAX : start + count;
  std::vector<Match> best;  // a max-heap under match_before while reading
  if (bound > 0 && matches.count > 0) {
    sqlite::Statement& stmt =
        conn.prepare_cached("SELECT r.rowid, r.name FROM " + std::string(kFullTextMatchFrom) +
                            " WHERE resources_fts MATCH ?1");
    stmt.bind_all(match);
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      const auto at = matches.find(stmt.get<std::int64_t>(0));
      if (!at) continue;
      const std::string_view name = stmt.column_bytes(1);
      if (best.size() < bound) {
        best.push_back(Match{matches.rowids[*at], std::string(name), *at});
        std::push_heap(best.begin(), best.end(), match_before);
      } else if (sqlite::compare_nocase(name, best.front().name) < 0) {
        std::pop_heap(best.begin(), best.end(), match_before);
        best.back() = Match{matches.rowids[*at], std::string(name), *at};
        std::push_heap(best.begin(), best.end(), match_before);
      }
    }
  }
  std::sort_heap(best.begin(), best.end(), match_before);
  std::vector<std::int64_t> page;
  for (std::size_t i = std::min(start, best.size()); i < best.size(); ++i)
    page.push_back(best[i].rowid);
  return page;
}

// The page by the index-first plan, with the strong match's page size. False, with `page`
// untouched, where it does not apply (short terms, folders only) or the other rows pass their
// budget.
bool index_first_page(sqlite::Connection& conn, std::string_view workspace_id,
                      const FullTextQuery& query, bool folders_only, std::int64_t size,
                      std::int64_t offset, const std::optional<std::uint64_t>& generation,
                      PagedItems<ResourceSearchHit>& page) {
  if (query.match.empty() || !query.short_patterns.empty() || folders_only) return false;
  LiveMatches matches = index_matches(conn, query.match);
  if (!drop_unqualified(conn, workspace_id, matches)) return false;
  if (strong_live_match(conn, query.match, matches)) size = kStrongMatchPageSize;
  const std::size_t start = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
  const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(size, 0));
  std::optional<std::vector<std::int64_t>> rowids;
  if (generation) {
    if (const auto order = name_order_cache().get(conn, std::string(workspace_id), *generation))
      rowids = page_by_name_order(*order, matches, start, count);
  }
  if (!rowids) rowids = page_by_name_index(conn, workspace_id, matches, start, count);
  if (!rowids) rowids = page_by_name_lookups(conn, query.match, matches, start, count);
  page.total = static_cast<std::int64_t>(matches.count);
  static const std::string row_sql = hit_sql("resources r", "r.rowid = ?1", "");
  sqlite::Statement& row = conn.prepare_cached(row_sql);
  for (const std::int64_t rowid : *rowids) {
    auto hit =
        row.query_optional([](sqlite::Statement& s) { return read_hit(s, kFullTextScore); }, rowid);
    if (hit) page.items.push_back(std::move(*hit));
  }
  return true;
}

// Parent ids from the direct parent up, reversed: outermost first. Stops at a row without
// parent, a missing row, a failed read, a revisited id or the depth limit. `parents` keeps the
// answers of earlier walks of the same page: hits share their folders.
std::vector<std::string> ancestors_of(
    sqlite::Connection& conn, const std::string& id,
    std::unordered_map<std::string, std::optional<std::optional<std::string>>>& parents) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen{id};
  std::string current = id;
  sqlite::Statement& stmt = conn.prepare_cached("SELECT parent_id FROM resources WHERE id = ?1");
  while (out.size() < kMaxTreeDepth) {
    auto known = parents.find(current);
    if (known == parents.end()) {
      std::optional<std::optional<std::string>> parent;
      try {
        parent = stmt.query_optional(
            [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); }, current);
      } catch (const sqlite::SqliteError&) {
        break;  // not kept: the next walk asks again
      }
      known = parents.emplace(current, std::move(parent)).first;
    }
    const std::optional<std::optional<std::string>>& parent = known->second;
    if (!parent || !*parent || !seen.insert(**parent).second) break;
    current = **parent;
    out.push_back(current);
  }
  return {out.rbegin(), out.rend()};
}

}  // namespace

std::vector<std::string_view> search_terms_of(std::string_view text) {
  std::vector<std::string_view> terms;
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
    terms.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return terms;
}

std::string fts_query_of_terms(std::span<const std::string_view> terms) {
  std::string out;
  for (std::string_view term : terms) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : term) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string fts_query_of(std::string_view text) {
  return fts_query_of_terms(search_terms_of(text));
}

PagedItems<ResourceSearchHit> search_workspace_resources(sqlite::Connection& conn,
                                                         std::string_view workspace_id,
                                                         std::string_view query,
                                                         const std::optional<std::string>& cursor,
                                                         const std::optional<std::int64_t>& limit,
                                                         bool folders_only,
                                                         std::optional<std::uint64_t> generation) {
  const std::int64_t offset = parse_cursor(cursor);
  const std::string_view q = base::trim(query);
  PagedItems<ResourceSearchHit> page;
  if (q.empty()) return page;
  std::int64_t size = node_page_size(limit);

  return catch_sqlite([&] {
    // One read transaction for every statement: the total and the page come from one snapshot,
    // and the many short lookups skip taking and dropping the database's read lock each.
    sqlite::Savepoint snapshot(conn, "search");
    if (base::code_point_count(q) > kShortQueryCodePoints) {
      const FullTextQuery full_text = full_text_query_of(q);
      if (!index_first_page(conn, workspace_id, full_text, folders_only, size, offset,
                            generation, page)) {
        if (strong_match(conn, workspace_id, full_text)) size = kStrongMatchPageSize;
        full_text_page(conn, workspace_id, full_text, folders_only, size, offset, page);
      }
    } else {
      const std::string pattern = sqlite::escape_like(q) + "%";
      const Statements& sql = prefix_statements(folders_only);
      page.total = conn.prepare_cached(sql.count).query_row(
          [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, workspace_id, pattern);
      page.items = conn.prepare_cached(sql.page).query_map(
          [](sqlite::Statement& s) { return read_hit(s, kPrefixScore); }, workspace_id, pattern,
          size, offset);
    }
    std::unordered_map<std::string, std::optional<std::optional<std::string>>> parents;
    for (ResourceSearchHit& hit : page.items)
      hit.ancestors = ancestors_of(conn, hit.node.id, parents);
    page.next_cursor = next_cursor(offset, page.items.size(), page.total);
    snapshot.release();
    return page;
  });
}

}  // namespace tallow::queries

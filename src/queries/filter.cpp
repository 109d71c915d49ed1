/*
 * Answers a FilterRequest with one page of resource hits, using the query that the request's
 * template selects. filter_resources settles limit and offset, run_template hands them to the
 * function of the template, and the page's total and size then give the next cursor before the run
 * is logged. The party and subject templates use the full-text index, but turn to a LIKE scan of
 * the descriptions, marked as degraded, when the query is short or has too many hits. Database
 * errors of a template leave as FilterError.
 */
#include "queries/filter.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "base/unicode.h"
#include "json/codec.h"
#include "metadata/metadata_filter.h"
#include "metadata/operations.h"
#include "queries/paging.h"
#include "queries/search.h"
#include "sqlite/like.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

constexpr std::int64_t kDefaultLimit = 50;
constexpr std::string_view kDegradationReason = "fts_hits_overflow";
// Both lists name the same eight columns in the same order, because read_common reads them by
// index 0 to 7. A query with an extra column must append it as index 8. The prefixed list is for
// joins, where a bare `id` or `name` could be ambiguous.
constexpr std::string_view kColumns =
    "id, name, rel_path, doc_type, classification, doc_date, doc_language, updated_at";
constexpr std::string_view kPrefixedColumns =
    "r.id, r.name, r.rel_path, r.doc_type, r.classification, r.doc_date, r.doc_language, "
    "r.updated_at";
// Used as a lower bound on `updated_at` that stands for no window: it keeps every row updated
// since 1970.
constexpr std::string_view kNoRecentLimit = "1970-01-01T00:00:00+00:00";

// ---- row readers ----

FilterHit read_common(const sqlite::Statement& s) {
  FilterHit hit;
  hit.resource_id = s.get<std::string>(0);
  hit.name = s.get<std::string>(1);
  hit.rel_path = s.get<std::string>(2);
  hit.doc_type = s.get<std::optional<std::string>>(3);
  hit.classification = s.get<std::optional<std::string>>(4);
  hit.doc_date = s.get<std::optional<std::string>>(5);
  hit.doc_language = s.get<std::optional<std::string>>(6);
  hit.updated_at = s.get<std::string>(7);
  return hit;
}

FilterHit read_with_summary(const sqlite::Statement& s) {
  FilterHit hit = read_common(s);
  hit.summary = s.get<std::optional<std::string>>(8);
  return hit;
}

FilterHit read_with_subjects(const sqlite::Statement& s) {
  // NULL, as when the LEFT JOIN finds no metadata row, leaves the subjects unset.
  const auto subjects = s.get<std::optional<std::string>>(8);
  FilterHit hit = read_common(s);
  if (subjects) {
    try {
      hit.subjects = json::from_text<std::vector<std::string>>(*subjects);
    } catch (const Error&) {
      // Not an array of strings: the row stays, without subjects.
    }
  }
  return hit;
}

FilterHit hit_of_search(ResourceSearchHit&& search) {
  FilterHit hit;
  hit.resource_id = std::move(search.node.id);
  hit.name = std::move(search.node.name);
  // A node without a path gives "", since a hit's path is not optional. Doc type, classification,
  // date and language are not filled on this route.
  hit.rel_path = search.node.rel_path.value_or("");
  hit.updated_at = std::move(search.node.updated_at);
  hit.summary = std::move(search.summary);
  return hit;
}

// The request's query without surrounding white space (absent: empty).
std::string_view trimmed_query(const FilterRequest& r) {
  return r.query ? base::trim(*r.query) : std::string_view();
}

// ---- statement runs ----

std::int64_t run_count(sqlite::Connection& conn, const std::string& sql,
                       const std::vector<std::string>& params) {
  sqlite::Statement& stmt = conn.prepare_cached(sql);
  stmt.bind_all_texts(params);
  // Resets the cached statement on every way out, the throw below included, so that its next user
  // does not find it in mid-read.
  sqlite::ResetGuard reset(stmt);
  if (!stmt.step()) throw sqlite::SqliteError::no_rows();
  return stmt.get<std::int64_t>(0);
}

template <class Reader, class... Tail>
std::vector<FilterHit> run_page(sqlite::Connection& conn, const std::string& sql, Reader read,
                                const Tail&... tail) {
  return conn.prepare_cached(sql).query_map([&](sqlite::Statement& s) { return read(s); }, tail...);
}

FilterResultPage page_of(std::int64_t total, std::vector<FilterHit> items) {
  FilterResultPage page;
  page.total = total;
  page.items = std::move(items);
  return page;
}

std::int64_t count_of(sqlite::Statement& s) { return s.get<std::int64_t>(0); }

// ---- templates ----

FilterResultPage by_type(sqlite::Connection& conn, const FilterRequest& r, std::int64_t limit,
                         std::int64_t offset) {
  // No type means an empty page, not resources of every type, and no statement is run.
  if (!r.doc_type || r.doc_type->empty()) return {};
  const std::int64_t total =
      conn.prepare_cached(
              "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND doc_type = ?2")
          .query_row(count_of, r.workspace_id, *r.doc_type);
  static const std::string sql = fmt::format(
      "SELECT {} FROM resources WHERE workspace_id = ?1 AND doc_type = ?2 ORDER BY updated_at "
      "DESC LIMIT ?3 OFFSET ?4",
      kColumns);
  return page_of(total,
                 run_page(conn, sql, read_common, r.workspace_id, *r.doc_type, limit, offset));
}

FilterResultPage by_date(sqlite::Connection& conn, const FilterRequest& r, std::int64_t limit,
                         std::int64_t offset) {
  // A missing bound becomes the far end of the four-digit years, so one statement serves all
  // cases. Undated resources are left out even when neither bound is given, as BETWEEN is never
  // true for NULL.
  const std::string from = r.date_from.value_or("0000-01-01");
  const std::string to = r.date_to.value_or("9999-12-31");
  const std::int64_t total =
      conn.prepare_cached(
              "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND doc_date BETWEEN ?2 AND "
              "?3")
          .query_row(count_of, r.workspace_id, from, to);
  static const std::string sql = fmt::format(
      "SELECT {} FROM resources WHERE workspace_id = ?1 AND doc_date BETWEEN ?2 AND ?3 ORDER BY "
      "doc_date DESC LIMIT ?4 OFFSET ?5",
      kColumns);
  return page_of(total, run_page(conn, sql, read_common, r.workspace_id, from, to, limit, offset));
}

// Chooses the extra column of a full-text hit: the file summary for by_party, the subjects for
// by_subject.
enum class FullTextColumn { Summary, Subjects };

FilterResultPage full_text_template(sqlite::Connection& conn, const FilterRequest& r,
                                    std::int64_t limit, std::int64_t offset,
                                    FullTextColumn column) {
  const std::string_view q = trimmed_query(r);
  if (q.empty()) return {};
  // Length is taken in code points, not bytes: a query of two Chinese characters counts as 2,
  // though it usually takes six bytes of UTF-8.
  if (base::code_point_count(q) <= kShortQueryCodePoints)
    return filter_by_description_like(conn, r, limit, offset);
  const std::string match = fts_query_of(q);
  // Past the hit limit only "more" matters: the count stops one hit after it.
  static const std::string count_sql = fmt::format(
      "SELECT COUNT(*) FROM (SELECT 1 FROM {} WHERE r.workspace_id = ?1 AND resources_fts MATCH "
      "?2 LIMIT ?3)",
      kFullTextMatchFrom);
  // The inner LIMIT is one above the hit limit. With a limit of 100, say, a result of 101 means
  // too many, while 100 or less is the exact total and can serve for paging.
  const std::int64_t total = conn.prepare_cached(count_sql).query_row(count_of, r.workspace_id,
                                                                      match, kFullTextHitLimit + 1);
  if (total > kFullTextHitLimit) return filter_by_description_like(conn, r, limit, offset);
  // The LEFT JOIN keeps hits that have no summary, and the match on `summary_version` picks the
  // version the resource points to, so older summaries do not repeat a hit.
  if (column == FullTextColumn::Summary) {
    static const std::string sql = fmt::format(
        "SELECT {}, fs.summary_text FROM {} LEFT JOIN file_summaries fs ON fs.resource_id = r.id "
        "AND fs.summary_kind = 'file' AND fs.version = r.summary_version WHERE r.workspace_id = "
        "?1 AND resources_fts MATCH ?2 ORDER BY rank, r.name COLLATE NOCASE LIMIT ?3 OFFSET ?4",
        kPrefixedColumns, kFullTextMatchFrom);
    return page_of(total,
                   run_page(conn, sql, read_with_summary, r.workspace_id, match, limit, offset));
  }
  static const std::string sql = fmt::format(
      "SELECT {}, rm.content_json FROM {} LEFT JOIN resource_metadata rm ON rm.resource_id = "
      "r.id AND rm.metadata_kind = 'subjects' WHERE r.workspace_id = ?1 AND resources_fts MATCH "
      "?2 ORDER BY rank LIMIT ?3 OFFSET ?4",
      kPrefixedColumns, kFullTextMatchFrom);
  return page_of(total,
                 run_page(conn, sql, read_with_subjects, r.workspace_id, match, limit, offset));
}

FilterResultPage composite(sqlite::Connection& conn, const FilterRequest& r, std::int64_t limit,
                           std::int64_t offset) {
  // A bare ? takes the next free number, here 1, so the numbered ones start at 2 and `n` must grow
  // in step with `params`. A doc type and an end date give "workspace_id = ? AND doc_type = ?2 AND
  // doc_date <= ?3" with three values.
  std::string where = "workspace_id = ?";
  std::vector<std::string> params{r.workspace_id};
  int n = 2;
  if (r.doc_type && !r.doc_type->empty()) {
    where += fmt::format(" AND doc_type = ?{}", n++);
    params.push_back(*r.doc_type);
  }
  // A date condition drops undated rows, as a comparison with NULL is never true; without dates
  // they stay in.
  if (r.date_from) {
    where += fmt::format(" AND doc_date >= ?{}", n++);
    params.push_back(*r.date_from);
  }
  if (r.date_to) {
    where += fmt::format(" AND doc_date <= ?{}", n++);
    params.push_back(*r.date_to);
  }
  // Both LIKEs share one placeholder, so a single value is pushed and `n` rises once. The
  // parentheses keep the OR from undoing the conditions before it.
  if (r.query && !r.query->empty()) {
    where +=
        fmt::format(" AND (name LIKE ?{0} ESCAPE '\\' OR description LIKE ?{0} ESCAPE '\\')", n++);
    params.push_back("%" + sqlite::escape_like(*r.query) + "%");
  }
  const std::int64_t total =
      run_count(conn, fmt::format("SELECT COUNT(*) FROM resources WHERE {}", where), params);
  // `params` holds texts only and fills the numbered placeholders, so the two integers are written
  // into the SQL itself.
  sqlite::Statement& stmt = conn.prepare_cached(
      fmt::format("SELECT {} FROM resources WHERE {} ORDER BY updated_at DESC LIMIT {} OFFSET {}",
                  kColumns, where, limit, offset));
  stmt.bind_all_texts(params);
  std::vector<FilterHit> items;
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) items.push_back(read_common(stmt));
  return page_of(total, std::move(items));
}

FilterResultPage full_text(sqlite::Connection& conn, const FilterRequest& r, std::int64_t limit,
                           std::int64_t offset) {
  const std::string_view q = trimmed_query(r);
  if (q.empty()) return {};
  PagedItems<ResourceSearchHit> found;
  try {
    // The search takes its position as cursor text, hence the offset turned back into a string.
    // Its own next cursor is not used: filter_resources makes one from the total.
    found =
        search_workspace_resources(conn, r.workspace_id, q, std::to_string(offset), limit, false);
  } catch (const Error& e) {
    throw FilterError::query(e.text());
  }
  std::vector<FilterHit> items;
  items.reserve(found.items.size());
  for (ResourceSearchHit& hit : found.items) items.push_back(hit_of_search(std::move(hit)));
  return page_of(found.total, std::move(items));
}

// Takes no offset: the metadata filter is asked for at most `limit` matches, and these are the
// whole result.
FilterResultPage similar(sqlite::Connection& conn, const FilterRequest& r, std::int64_t limit) {
  metadata::MetadataFilter filter;
  filter.workspace_id = r.workspace_id;
  filter.doc_type = r.doc_type;
  filter.parties = r.parties.value_or(std::vector<std::string>{});
  filter.amount_min = r.amount_min;
  filter.amount_max = r.amount_max;
  filter.limit = limit;
  std::vector<std::string> ids;
  try {
    for (metadata::MetadataFilterRow& row : metadata::filter_resources_by_metadata(conn, filter))
      ids.push_back(std::move(row.resource_id));
  } catch (const Error& e) {
    throw FilterError::metadata(e.text());
  }
  if (ids.empty()) return {};
  std::string placeholders;
  // Three ids give "?,?,?", and the ids themselves are bound as texts.
  for (std::size_t i = 0; i < ids.size(); ++i) placeholders += i == 0 ? "?" : ",?";
  sqlite::Statement& stmt = conn.prepare_cached(
      fmt::format("SELECT {} FROM resources WHERE id IN ({})", kColumns, placeholders));
  stmt.bind_all_texts(ids);
  std::vector<FilterHit> items;
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) items.push_back(read_common(stmt));
  // Counts the rows read, not the ids, so an id without a row in `resources` does not raise the
  // total.
  const auto total = static_cast<std::int64_t>(items.size());
  return page_of(total, std::move(items));
}

// The start of the recency window, whole seconds, as RFC 3339 text.
std::string recent_since(const std::optional<std::int64_t>& days) {
  if (!days) return std::string(kNoRecentLimit);
  const std::int64_t now = base::now_utc().seconds;
  std::int64_t window = 0, since = 0;
  // A product that does not fit is clamped to the end of the range on its own side, so the sign of
  // `days` is kept. In the normal case 7 days give 604800 seconds; a negative number puts the
  // start in the future.
  if (__builtin_mul_overflow(*days, std::int64_t{86'400}, &window))
    window = *days < 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  // Overflow here needs a window far below zero, for which the start is clamped to the largest
  // value.
  if (__builtin_sub_overflow(now, window, &since))
    since = window < 0 ? std::numeric_limits<std::int64_t>::max()
                       : std::numeric_limits<std::int64_t>::min();
  // The calendar range of the times the program writes: years -262143 to 262142.
  static const std::int64_t first = base::days_from_civil(-262'143, 1, 1) * 86'400;
  // The added 86399 takes the bound to the last second of its day.
  static const std::int64_t last = base::days_from_civil(262'142, 12, 31) * 86'400 + 86'399;
  // The clamped values land here as well, so an absurdly large number of days, of either sign,
  // means no window rather than an error.
  if (since < first || since > last) return std::string(kNoRecentLimit);
  return base::format_rfc3339_utc(base::Timestamp{since, 0});
}

FilterResultPage by_recent(sqlite::Connection& conn, const FilterRequest& r, std::int64_t limit,
                           std::int64_t offset) {
  // Computed once, so that the count and the page use the same start.
  const std::string since = recent_since(r.recent_days);
  const std::int64_t total =
      conn.prepare_cached(
              "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND updated_at >= ?2")
          .query_row(count_of, r.workspace_id, since);
  static const std::string sql = fmt::format(
      "SELECT {} FROM resources WHERE workspace_id = ?1 AND updated_at >= ?2 ORDER BY updated_at "
      "DESC LIMIT ?3 OFFSET ?4",
      kColumns);
  return page_of(total, run_page(conn, sql, read_common, r.workspace_id, since, limit, offset));
}

// The template's wire name ("by_type", ...).
std::string template_name(FilterTemplate t) {
  // The codec writes the enum as a quoted JSON string; cutting one character at each end turns the
  // nine characters of "by_type" with its quotes into the bare seven.
  const std::string quoted = json::to_text(t);
  return quoted.substr(1, quoted.size() - 2);
}

FilterResultPage run_template(sqlite::Connection& conn, const FilterRequest& r, std::int64_t limit,
                              std::int64_t offset) {
  switch (r.template_) {
    case FilterTemplate::ByType:
      return by_type(conn, r, limit, offset);
    case FilterTemplate::ByDate:
      return by_date(conn, r, limit, offset);
    case FilterTemplate::ByParty:
      return full_text_template(conn, r, limit, offset, FullTextColumn::Summary);
    case FilterTemplate::BySubject:
      return full_text_template(conn, r, limit, offset, FullTextColumn::Subjects);
    case FilterTemplate::Composite:
      return composite(conn, r, limit, offset);
    case FilterTemplate::FullText:
      return full_text(conn, r, limit, offset);
    case FilterTemplate::Similar:
      return similar(conn, r, limit);
    case FilterTemplate::ByRecent:
      return by_recent(conn, r, limit, offset);
  }
  // Reached only by a value outside the enumerators above, which gives an empty page.
  return {};
}

}  // namespace

FilterResultPage filter_by_description_like(sqlite::Connection& conn, const FilterRequest& request,
                                            std::int64_t limit, std::int64_t offset) {
  // escape_like works with the ESCAPE clause below, so that a % or _ in the query stands for
  // itself. An empty query becomes "%%" and matches every described row.
  const std::string pattern = "%" + sqlite::escape_like(trimmed_query(request)) + "%";
  // One scan, of the described rows only (a NULL description never matches; the index holds
  // the others): every row of the page carries the count of all matches. Equal update times come
  // in row order, as a scan of the table gives them, whichever index the plan reads. Only an
  // empty page past the first asks for the count apart; an empty first page has none.
  static const std::string sql = fmt::format(
      "SELECT {}, COUNT(*) OVER () FROM resources WHERE workspace_id = ?1 AND description IS NOT "
      "NULL AND description LIKE ?2 ESCAPE '\\' ORDER BY updated_at DESC, rowid LIMIT ?3 OFFSET "
      "?4",
      kColumns);
  std::int64_t total = 0;
  std::vector<FilterHit> items = run_page(
      conn, sql,
      [&total](const sqlite::Statement& s) {
        // The window count is column 8, just after those of read_common. Each row sets the same
        // total again; with no rows it stays 0.
        total = s.get<std::int64_t>(8);
        return read_common(s);
      },
      request.workspace_id, pattern, limit, offset);
  // For offset 50 and 30 matches the page is empty and no row has brought the count, so this
  // second query supplies the 30.
  if (items.empty() && offset > 0) {
    total = conn.prepare_cached(
                    "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND description IS "
                    "NOT NULL AND description LIKE ?2 ESCAPE '\\'")
                .query_row(count_of, request.workspace_id, pattern);
  }
  FilterResultPage page = page_of(total, std::move(items));
  // Set for every result of this function, whether a short query or too many hits led here.
  page.degraded = true;
  page.degradation_reason = std::string(kDegradationReason);
  return page;
}

FilterResultPage filter_resources(sqlite::Connection& conn, const FilterRequest& request) {
  // Zero and negative limits become 1. SQLite reads a negative LIMIT as no limit at all, so
  // without the clamp -1 would fetch every row.
  const std::int64_t limit =
      !request.limit ? kDefaultLimit : std::max<std::int64_t>(*request.limit, 1);
  const std::int64_t offset = parse_cursor(request.cursor);
  FilterResultPage page;
  try {
    // Only database errors are converted here; the FilterError that full_text or similar has
    // already made passes through with its own kind.
    page = run_template(conn, request, limit, offset);
  } catch (const sqlite::SqliteError& e) {
    throw FilterError::sqlite(e.text());
  }
  // Must follow the template run, as it needs the real page size: offset 50 with 50 items of 120
  // leaves twenty rows to come.
  page.next_cursor = next_cursor(offset, page.items.size(), page.total);
  // Only a run that succeeded gets this far; a failed one has thrown before it could be logged.
  metadata::log_operation(
      conn, request.workspace_id, std::nullopt, metadata::OperationKind::Filter,
      fmt::format("template={} hit={} total={}", template_name(request.template_),
                  page.items.size(), page.total));
  return page;
}

}  // namespace tallow::queries

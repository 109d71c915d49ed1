/*
 * Writes tool-call events to `tool_call_events` and answers three questions from the same rows.
 * Recommendation and sequence queries build their SQL from the dimensions that are set, and
 * append_dimensions tells them which parameter number comes next, so values must be bound in the
 * order it collected them. Sequences are found in two passes, first the matching ids and then all
 * their steps. Pruning also reads first, then deletes by tool name. Errors are dropped when
 * logging, while the queries let most database errors through.
 */
#include "metadata/tool_usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/time.h"
#include "sqlite/sqlite.h"

namespace tallow::metadata {

namespace {

constexpr std::int64_t kStaleSeconds = 2'592'000;  // 30 days

// Appends the " AND column = ?n" conditions and collects their values; answers the next number.
int append_dimensions(const ToolUsageDimensions& dims, std::string& sql,
                      std::vector<std::string>& params) {
  // Numbers stay dense however many dimensions are set: scene and file_format alone give " AND
  // scene = ?1 AND file_format = ?2" and the answer 3. Column names come only from the literals
  // below; the values travel as bound parameters.
  int n = 1;
  const auto add = [&](const std::optional<std::string>& value, std::string_view column) {
    if (!value) return;
    sql += fmt::format(" AND {} = ?{}", column, n++);
    params.push_back(*value);
  };
  add(dims.scene, "scene");
  add(dims.resource_kind, "resource_kind");
  add(dims.file_format, "file_format");
  return n;
}

std::string stale_cut_off() {
  const std::int64_t now = base::now_utc().seconds;
  // Only years of four digits compare in time order with the stored texts.
  const std::int64_t first = base::days_from_civil(0, 1, 1) * 86400;
  const std::int64_t last = base::days_from_civil(10000, 1, 1) * 86400;
  // Outside the four-digit range the answer is the epoch text, which no row stamped from 1970 on
  // sorts below, so a wildly wrong clock prunes none of them. The first test adds to the bound
  // instead of subtracting from now, so a very small clock value cannot overflow.
  if (now < first + kStaleSeconds || now - kStaleSeconds >= last) {
    return "1970-01-01T00:00:00+00:00";
  }
  return base::format_rfc3339_utc({now - kStaleSeconds, 0});
}

}  // namespace

void log_tool_call_event(sqlite::Connection& conn, const ToolCallEvent& event) {
  try {
    // Argument order must follow ?1 to ?12; created_at is stamped here and does not come from the
    // event.
    conn.prepare_cached(
            "INSERT INTO tool_call_events (workspace_id, conversation_id, sequence_id, "
            "step_index, scene, resource_kind, file_format, tool_name, success, duration_ms, "
            "error_kind, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
        .execute(event.workspace_id, event.conversation_id, event.sequence_id, event.step_index,
                 event.scene, event.resource_kind, event.file_format, event.tool_name,
                 event.success, event.duration_ms, event.error_kind, base::now_rfc3339_utc());
  } catch (const Error&) {
    // Statistics are best effort; a lost report changes no answer.
  }
}

std::vector<ToolRecommendation> recommend_tools_by_success_rate(
    sqlite::Connection& conn, const ToolUsageDimensions& dims, std::int64_t min_samples,
    std::int64_t limit) {
  min_samples = std::clamp<std::int64_t>(min_samples, 1, 1000);
  limit = std::clamp<std::int64_t>(limit, 1, 50);
  // WHERE 1=1 lets every optional condition start with AND, and keeps the statement valid when no
  // dimension is set.
  std::string sql =
      "SELECT tool_name, SUM(CASE WHEN success = 1 THEN 1 ELSE 0 END) AS success_count, "
      "COUNT(*) AS total_count, AVG(duration_ms) AS avg_duration_ms, MAX(created_at) AS "
      "last_called_at FROM tool_call_events WHERE 1=1";
  std::vector<std::string> params;
  const int n = append_dimensions(dims, sql, params);
  // With two dimensions n is 3, so min_samples is ?3 and limit is ?4. The factor 1.0 forces a real
  // division; with integers 3 of 4 would rank as 0 instead of 0.75.
  sql += fmt::format(
      " GROUP BY tool_name HAVING COUNT(*) >= ?{} ORDER BY (success_count * 1.0 / total_count) "
      "DESC, total_count DESC LIMIT ?{}",
      n, n + 1);

  // A cached statement may have run before: SQLite refuses to bind while one is mid-run, and a
  // reset alone keeps the old bindings.
  sqlite::Statement& stmt = conn.prepare_cached(sql);
  stmt.reset();
  stmt.clear_bindings();
  int index = 1;
  for (const std::string& p : params) stmt.bind(index++, p);
  stmt.bind(index++, min_samples);
  stmt.bind(index, limit);
  sqlite::ResetGuard reset(stmt);
  std::vector<ToolRecommendation> out;
  while (stmt.step()) {
    ToolRecommendation r;
    r.tool_name = stmt.get<std::string>(0);
    r.success_count = stmt.get<std::int64_t>(1);
    r.total_count = stmt.get<std::int64_t>(2);
    r.avg_duration_ms = stmt.get<std::optional<double>>(3);
    r.last_called_at = stmt.get<std::string>(4);
    // HAVING with a minimum of at least 1 already keeps total_count positive; the test just guards
    // the division.
    r.success_rate = r.total_count > 0 ? static_cast<double>(r.success_count) /
                                             static_cast<double>(r.total_count)
                                       : 0.0;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ToolSequence> query_tool_success_sequences(sqlite::Connection& conn,
                                                       const ToolUsageDimensions& dims,
                                                       std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, 20);
  std::string sql = "SELECT sequence_id FROM tool_call_events WHERE 1=1";
  std::vector<std::string> params;
  const int n = append_dimensions(dims, sql, params);
  // Success is 0 or 1, so flags 1, 1, 0 have the minimum 0 and drop the sequence. The dimensions
  // filter before grouping, so a failed step in another scene does not exclude it.
  sql += fmt::format(
      " GROUP BY sequence_id HAVING MIN(success) = 1 ORDER BY MAX(created_at) DESC LIMIT ?{}", n);

  std::vector<std::string> ids;
  {
    sqlite::Statement& stmt = conn.prepare_cached(sql);
    stmt.reset();
    stmt.clear_bindings();
    int index = 1;
    for (const std::string& p : params) stmt.bind(index++, p);
    stmt.bind(index, limit);
    sqlite::ResetGuard reset(stmt);
    try {
      while (stmt.step()) {
        try {
          ids.push_back(stmt.get<std::string>(0));
        } catch (const sqlite::SqliteError&) {
          // An id that cannot be read is left out.
        }
      }
    } catch (const sqlite::SqliteError&) {
      // A stepping error ends the list with the ids read so far.
    }
  }
  if (ids.empty()) return {};

  std::string placeholders;
  // Three ids give "?1, ?2, ?3"; the clamp on limit keeps the list to 20 at most.
  for (std::size_t i = 1; i <= ids.size(); ++i) {
    if (i > 1) placeholders += ", ";
    placeholders += fmt::format("?{}", i);
  }
  // No dimension filter here, so steps outside the selection come back too. Ordering by id gives
  // up the latest-first order of the first query.
  sqlite::Statement& steps = conn.prepare_cached(fmt::format(
      "SELECT sequence_id, step_index, tool_name, duration_ms FROM tool_call_events WHERE "
      "sequence_id IN ({}) ORDER BY sequence_id, step_index ASC",
      placeholders));
  steps.reset();
  steps.bind_all_texts(ids);
  sqlite::ResetGuard reset(steps);
  std::vector<ToolSequence> out;
  std::map<std::string, std::size_t> position;
  while (steps.step()) {
    std::string id = steps.get<std::string>(0);
    ToolSequenceStep step{steps.get<std::int64_t>(1), steps.get<std::string>(2),
                          steps.get<std::optional<std::int64_t>>(3)};
    // The map holds each id's index in out: rows a, a, b give 0, 0, 1. The key is a copy, which
    // leaves id free to be moved into the new sequence.
    auto [it, fresh] = position.try_emplace(id, out.size());
    if (fresh) out.push_back(ToolSequence{std::move(id), {}});
    out[it->second].steps.push_back(std::move(step));
  }
  return out;
}

ToolUsagePruneResult prune_stale_tools(sqlite::Connection& conn) {
  std::vector<std::string> names;
  {
    sqlite::Statement& stmt = conn.prepare_cached(
        "SELECT tool_name FROM tool_call_events GROUP BY tool_name HAVING MAX(created_at) < ?1");
    stmt.reset();
    stmt.bind(1, stale_cut_off());
    sqlite::ResetGuard reset(stmt);
    try {
      while (stmt.step()) {
        try {
          names.push_back(stmt.get<std::string>(0));
        } catch (const sqlite::SqliteError&) {
          // A name that cannot be read is not pruned.
        }
      }
    } catch (const sqlite::SqliteError&) {
      // A stepping error prunes only the names read so far.
    }
  }
  ToolUsagePruneResult result;
  result.pruned_tools = static_cast<std::int64_t>(names.size());
  // Deleting starts after the SELECT loop has ended, so no row is removed under a running read.
  // GROUP BY made the names distinct, so no tool is counted twice.
  for (const std::string& name : names) {
    result.pruned_events +=
        conn.prepare_cached("DELETE FROM tool_call_events WHERE tool_name = ?1").execute(name);
  }
  return result;
}

}  // namespace tallow::metadata

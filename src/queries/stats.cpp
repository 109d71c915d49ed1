#include "queries/stats.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "queries/query_error.h"
#include "sqlite/like.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

bool given(const std::optional<std::string>& v) { return v && !v->empty(); }

struct Condition {
  std::string where = "workspace_id = ?";
  std::vector<std::string> params;
  // The name's ending under the full lower-case mapping ("." and the extension), when the
  // extension is filtered: SQLite's lower() folds ASCII only, so this is tested on each row here.
  std::optional<std::string> name_ending;

  bool keeps(std::string_view name) const {
    return !name_ending || base::to_lower(name).ends_with(*name_ending);
  }

  void add(std::string_view clause, std::string param) {
    where += " AND ";
    where += clause;
    params.push_back(std::move(param));
  }
};

Condition condition_of(std::string_view workspace_id, const ResourceStatsFilter& f) {
  Condition c;
  c.params.emplace_back(workspace_id);
  if (given(f.kind)) c.add("kind = ?", *f.kind);
  if (given(f.lifecycle)) c.add("lifecycle = ?", *f.lifecycle);
  if (given(f.extension)) {
    std::string_view ext = *f.extension;
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    c.where += " AND name LIKE '%.%'";  // no row without a dot can match
    c.name_ending = "." + base::to_lower(ext);
  }
  if (given(f.path_prefix)) {
    std::string p = *f.path_prefix;
    if (p.back() != '/') p += '/';
    std::string base = p;
    while (!base.empty() && base.back() == '/') base.pop_back();
    c.where += " AND (rel_path = ? OR rel_path LIKE ? ESCAPE '\\')";
    c.params.push_back(base);
    c.params.push_back(sqlite::escape_like(p) + "%");
  }
  if (given(f.since)) c.add("updated_at >= ?", *f.since);
  if (given(f.until)) c.add("updated_at <= ?", *f.until);
  return c;
}

// "no_ext" without a "." that is neither the first nor the last character.
std::string extension_key(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "no_ext";
  return base::to_lower(name.substr(dot + 1));
}

// Groups summed row by row: by key in byte order (no key, from a NULL, first), then stably by
// count, largest first, which is the order of "ORDER BY count DESC, bucket ASC".
class Tally {
 public:
  void add(std::optional<std::string> key, std::int64_t size) {
    ResourceStatsGroup& g = groups_[key];
    if (g.count == 0) g.key = key.value_or("unknown");
    g.count += 1;
    g.total_size += size;
    reply_.total += 1;
    reply_.total_size += size;
  }

  ResourceStatsReply finish() && {
    for (auto& [key, g] : groups_) reply_.groups.push_back(std::move(g));
    std::stable_sort(
        reply_.groups.begin(), reply_.groups.end(),
        [](const ResourceStatsGroup& a, const ResourceStatsGroup& b) { return a.count > b.count; });
    return std::move(reply_);
  }

 private:
  std::map<std::optional<std::string>, ResourceStatsGroup> groups_;
  ResourceStatsReply reply_;
};

ResourceStatsReply grouped_in_sql(sqlite::Connection& conn, std::string_view bucket,
                                  const Condition& c) {
  ResourceStatsReply reply;
  std::string sql = "SELECT ";
  sql += bucket;
  sql +=
      " AS bucket, COUNT(*) AS count, COALESCE(SUM(size_bytes), 0) AS total_size FROM "
      "resources WHERE ";
  sql += c.where;
  sql += " GROUP BY bucket ORDER BY count DESC, bucket ASC";
  sqlite::Statement& stmt = conn.prepare_cached(sql);
  stmt.bind_all_texts(c.params);
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) {
    ResourceStatsGroup g;
    g.key = stmt.get<std::optional<std::string>>(0).value_or("unknown");
    g.count = stmt.get<std::int64_t>(1);
    g.total_size = stmt.get<std::int64_t>(2);
    reply.total += g.count;
    reply.total_size += g.total_size;
    reply.groups.push_back(std::move(g));
  }
  return reply;
}

// Grouped here, row by row: by the lower-cased extension (an empty `bucket`) or by the bucket
// expression when the condition tests names itself.
ResourceStatsReply grouped_in_memory(sqlite::Connection& conn, std::string_view bucket,
                                     const Condition& c) {
  sqlite::Statement& stmt = conn.prepare_cached("SELECT name, COALESCE(size_bytes, 0), " +
                                                std::string(bucket.empty() ? "NULL" : bucket) +
                                                " FROM resources WHERE " + c.where);
  stmt.bind_all_texts(c.params);
  Tally tally;
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) {
    const std::string name = stmt.get<std::string>(0);
    if (!c.keeps(name)) continue;
    tally.add(bucket.empty() ? extension_key(name) : stmt.get<std::optional<std::string>>(2),
              stmt.get<std::int64_t>(1));
  }
  return std::move(tally).finish();
}

}  // namespace

ResourceStatsReply query_resource_stats(sqlite::Connection& conn, std::string_view workspace_id,
                                        std::string_view group_by,
                                        const ResourceStatsFilter& filter) {
  std::string_view bucket;
  if (group_by == "kind") {
    bucket = "kind";
  } else if (group_by == "lifecycle") {
    bucket = "lifecycle";
  } else if (group_by == "month") {
    bucket = "substr(updated_at, 1, 7)";
  } else if (group_by != "extension") {
    throw QueryError::sqlite(sqlite::SqliteError::invalid_query());
  }
  const Condition c = condition_of(workspace_id, filter);
  ResourceStatsReply reply = catch_sqlite([&] {
    return bucket.empty() || c.name_ending ? grouped_in_memory(conn, bucket, c)
                                           : grouped_in_sql(conn, bucket, c);
  });
  reply.group_by = std::string(group_by);
  return reply;
}

}  // namespace tallow::queries

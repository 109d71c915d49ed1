#include "queries/stats.h"

#include <algorithm>
#include <map>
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
    c.add("lower(name) LIKE ? ESCAPE '\\'", "%." + sqlite::escape_like(base::to_lower(ext)));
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

ResourceStatsReply grouped_by_extension(sqlite::Connection& conn, const Condition& c) {
  std::map<std::string, ResourceStatsGroup> groups;
  ResourceStatsReply reply;
  sqlite::Statement& stmt =
      conn.prepare_cached("SELECT name, COALESCE(size_bytes, 0) FROM resources WHERE " + c.where);
  stmt.bind_all_texts(c.params);
  {
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      const std::int64_t size = stmt.get<std::int64_t>(1);
      std::string key = extension_key(stmt.get<std::string>(0));
      ResourceStatsGroup& g = groups[key];
      g.key = std::move(key);
      g.count += 1;
      g.total_size += size;
      reply.total += 1;
      reply.total_size += size;
    }
  }
  for (auto& [key, g] : groups) reply.groups.push_back(std::move(g));
  std::stable_sort(reply.groups.begin(), reply.groups.end(),
                   [](const ResourceStatsGroup& a, const ResourceStatsGroup& b) {
                     return a.count > b.count;  // keys come sorted from the map
                   });
  return reply;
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
    return bucket.empty() ? grouped_by_extension(conn, c) : grouped_in_sql(conn, bucket, c);
  });
  reply.group_by = std::string(group_by);
  return reply;
}

}  // namespace tallow::queries

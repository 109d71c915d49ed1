#include "mutations/resource_fts.h"

#include <cstdint>
#include <unordered_map>

#include "json/codec.h"
#include "mutations/catalog_error.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

struct OldRows {
  std::vector<std::int64_t> rowids;  // the first one is kept
  std::string summary;
  std::string structured_text;
};

std::string text_or_empty(sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ValueType::Text) return {};
  try {
    return s.get<std::string>(column);
  } catch (const sqlite::SqliteError&) {
    return {};
  }
}

// The full-text rows of the ids, in table order, found in one scan.
std::unordered_map<std::string, OldRows> find_rows(sqlite::Connection& conn,
                                                   const std::vector<std::string>& ids) {
  std::unordered_map<std::string, OldRows> rows;
  if (ids.empty()) return rows;
  sqlite::Statement& stmt =
      ids.size() == 1
          ? conn.prepare_cached(
                "SELECT rowid, resource_id, summary, structured_text FROM resources_fts "
                "WHERE resource_id = ?1")
          : conn.prepare_cached(
                "SELECT rowid, resource_id, summary, structured_text FROM resources_fts "
                "WHERE resource_id IN (SELECT value FROM json_each(?1))");
  if (ids.size() == 1) {
    stmt.bind_all(ids.front());
  } else {
    stmt.bind_all(json::to_text(ids));
  }
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) {
    if (stmt.column_type(1) != sqlite::ValueType::Text) continue;
    auto [it, fresh] = rows.try_emplace(stmt.get<std::string>(1));
    if (fresh) {
      it->second.summary = text_or_empty(stmt, 2);
      it->second.structured_text = text_or_empty(stmt, 3);
    }
    it->second.rowids.push_back(stmt.get<std::int64_t>(0));
  }
  return rows;
}

void delete_rowid(sqlite::Connection& conn, std::int64_t rowid) {
  conn.prepare_cached("DELETE FROM resources_fts WHERE rowid = ?1").execute(rowid);
}

}  // namespace

std::string fts_tags_text(const std::optional<std::string>& tags_json) {
  if (!tags_json) return {};
  std::vector<std::string> tags;
  try {
    tags = json::from_text<std::vector<std::string>>(*tags_json);
  } catch (const Error&) {
    return {};
  }
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += tags[i];
  }
  return out;
}

void rebuild_resource_fts_rows(sqlite::Connection& conn, const std::vector<std::string>& ids) {
  try {
    std::unordered_map<std::string, OldRows> old = find_rows(conn, ids);
    for (const std::string& id : ids) {
      struct Row {
        std::string name, rel_path;
        std::optional<std::string> tags_json, description;
        bool recycled = false;
      };
      const Row row = conn.prepare_cached(
                              "SELECT name, rel_path, tags_json, description, deleted_at IS NOT "
                              "NULL FROM resources WHERE id = ?1")
                          .query_row(
                              [](sqlite::Statement& s) {
                                return Row{s.get<std::string>(0), s.get<std::string>(1),
                                           s.get<std::optional<std::string>>(2),
                                           s.get<std::optional<std::string>>(3), s.get<bool>(4)};
                              },
                              id);
      const auto found = old.find(id);
      if (row.recycled) {
        if (found != old.end()) {
          for (std::int64_t rowid : found->second.rowids) delete_rowid(conn, rowid);
          found->second.rowids.clear();
        }
        continue;
      }
      const std::string tags = fts_tags_text(row.tags_json);
      const std::string description = row.description.value_or("");
      if (found == old.end() || found->second.rowids.empty()) {
        insert_resource_fts_row(conn, id, row.name, row.rel_path, tags, description);
        old[id].rowids = {conn.last_insert_rowid()};  // an id listed twice is not inserted twice
        continue;
      }
      std::vector<std::int64_t>& rowids = found->second.rowids;
      for (std::size_t i = 1; i < rowids.size(); ++i) delete_rowid(conn, rowids[i]);
      conn.prepare_cached(
              "UPDATE resources_fts SET name = ?2, rel_path = ?3, tags = ?4, description = ?5 "
              "WHERE rowid = ?1")
          .execute(rowids.front(), row.name, row.rel_path, tags, description);
      rowids.resize(1);
      // An id listed twice finds its row already rewritten: nothing more to drop.
    }
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

void delete_resource_fts_rows(sqlite::Connection& conn, const std::vector<std::string>& ids) {
  try {
    for (const auto& [id, rows] : find_rows(conn, ids)) {
      for (std::int64_t rowid : rows.rowids) delete_rowid(conn, rowid);
    }
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

void insert_resource_fts_row(sqlite::Connection& conn, std::string_view id, std::string_view name,
                             std::string_view rel_path, std::string_view tags,
                             std::string_view description) {
  conn.prepare_cached(
          "INSERT INTO resources_fts(resource_id, name, rel_path, tags, description, summary, "
          "structured_text) VALUES (?1, ?2, ?3, ?4, ?5, '', '')")
      .execute(id, name, rel_path, tags, description);
}

}  // namespace tallow::mutations

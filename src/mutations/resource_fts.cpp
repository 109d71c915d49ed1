#include "mutations/resource_fts.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "json/codec.h"
#include "json/writer.h"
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

// A JSON array of arrays, one per row, that a statement reads through json_each.
class JsonRows {
 public:
  void row() {
    text_ += rows_++ == 0 ? "[" : "],[";
    cells_ = 0;
  }
  void cell(std::string_view text) {
    if (cells_++ > 0) text_ += ',';
    json::write_string(text, text_);
  }
  void cell(std::int64_t number) {
    if (cells_++ > 0) text_ += ',';
    json::write_int(number, text_);
  }
  bool empty() const { return rows_ == 0; }
  std::string finish() { return text_ + (rows_ > 0 ? "]]" : "]"); }

 private:
  std::string text_ = "[";
  std::size_t rows_ = 0;
  std::size_t cells_ = 0;
};

struct SourceRow {
  std::string name, rel_path;
  std::optional<std::string> tags_json, description;
  bool recycled = false;
};

// The rows of `resources` that the full-text rows mirror, for the ids, read in one statement. An
// id without a row throws the database's no-rows error, as a single read of it would.
std::unordered_map<std::string, SourceRow> read_sources(sqlite::Connection& conn,
                                                        const std::vector<std::string>& ids) {
  std::unordered_map<std::string, SourceRow> rows;
  sqlite::Statement& stmt = conn.prepare_cached(
      "SELECT id, name, rel_path, tags_json, description, deleted_at IS NOT NULL FROM resources "
      "WHERE id IN (SELECT value FROM json_each(?1))");
  stmt.bind_all(json::to_text(ids));
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) {
    rows.emplace(stmt.get<std::string>(0),
                 SourceRow{stmt.get<std::string>(1), stmt.get<std::string>(2),
                           stmt.get<std::optional<std::string>>(3),
                           stmt.get<std::optional<std::string>>(4), stmt.get<bool>(5)});
  }
  for (const std::string& id : ids) {
    if (!rows.contains(id)) {
      conn.prepare_cached("SELECT 1 FROM resources WHERE id = ?1")
          .query_row([](sqlite::Statement&) { return 0; }, id);
    }
  }
  return rows;
}

void delete_rowids(sqlite::Connection& conn, JsonRows& rowids) {
  if (rowids.empty()) return;
  conn.prepare_cached(
          "DELETE FROM resources_fts WHERE rowid IN (SELECT value ->> 0 FROM json_each(?1))")
      .execute(rowids.finish());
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
  if (ids.empty()) return;
  try {
    const std::unordered_map<std::string, OldRows> old = find_rows(conn, ids);
    const std::unordered_map<std::string, SourceRow> sources = read_sources(conn, ids);
    struct Rewrite {
      std::int64_t rowid;
      const SourceRow* row;
      std::string tags;
    };
    std::vector<std::int64_t> dropped;
    std::vector<Rewrite> rewrites;
    std::vector<NewFtsRow> fresh;
    std::unordered_set<std::string_view> done;  // an id listed twice is written once
    for (const std::string& id : ids) {
      if (!done.insert(id).second) continue;
      const SourceRow& row = sources.at(id);
      const auto found = old.find(id);
      const std::vector<std::int64_t> none;
      const std::vector<std::int64_t>& rowids = found == old.end() ? none : found->second.rowids;
      if (row.recycled) {
        dropped.insert(dropped.end(), rowids.begin(), rowids.end());
        continue;
      }
      std::string tags = fts_tags_text(row.tags_json);
      if (rowids.empty()) {
        fresh.push_back({id, row.name, row.rel_path, std::move(tags), row.description.value_or("")});
        continue;
      }
      dropped.insert(dropped.end(), rowids.begin() + 1, rowids.end());
      rewrites.push_back({rowids.front(), &row, std::move(tags)});
    }
    // In rowid order: the full-text index takes ascending rowids into its pending terms, and
    // flushes them at every rowid that goes back.
    std::sort(dropped.begin(), dropped.end());
    std::sort(rewrites.begin(), rewrites.end(),
              [](const Rewrite& a, const Rewrite& b) { return a.rowid < b.rowid; });
    JsonRows drop, rewrite;
    for (std::int64_t rowid : dropped) {
      drop.row();
      drop.cell(rowid);
    }
    for (const Rewrite& r : rewrites) {
      rewrite.row();
      rewrite.cell(r.rowid);
      rewrite.cell(r.row->name);
      rewrite.cell(r.row->rel_path);
      rewrite.cell(r.tags);
      rewrite.cell(r.row->description ? std::string_view(*r.row->description) : "");
    }
    delete_rowids(conn, drop);
    if (!rewrite.empty()) {
      conn.prepare_cached(
              "UPDATE resources_fts SET name = j.value ->> 1, rel_path = j.value ->> 2, tags = "
              "j.value ->> 3, description = j.value ->> 4 FROM json_each(?1) AS j WHERE "
              "resources_fts.rowid = j.value ->> 0")
          .execute(rewrite.finish());
    }
    insert_resource_fts_rows(conn, fresh);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

void delete_resource_fts_rows(sqlite::Connection& conn, const std::vector<std::string>& ids) {
  try {
    JsonRows drop;
    for (const auto& [id, rows] : find_rows(conn, ids)) {
      for (std::int64_t rowid : rows.rowids) {
        drop.row();
        drop.cell(rowid);
      }
    }
    delete_rowids(conn, drop);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

void insert_resource_fts_rows(sqlite::Connection& conn, const std::vector<NewFtsRow>& rows) {
  if (rows.empty()) return;
  JsonRows cells;
  for (const NewFtsRow& row : rows) {
    cells.row();
    cells.cell(row.resource_id);
    cells.cell(row.name);
    cells.cell(row.rel_path);
    cells.cell(row.tags);
    cells.cell(row.description);
  }
  conn.prepare_cached(
          "INSERT OR REPLACE INTO resources_fts(rowid, resource_id, name, rel_path, tags, "
          "description, "
          "summary, structured_text) SELECT (SELECT rowid FROM resources WHERE id = value ->> 0), "
          "value ->> 0, value ->> 1, value ->> 2, value ->> 3, value ->> 4, '', '' FROM "
          "json_each(?1) ORDER BY 1")  // rowid order, as above
      .execute(cells.finish());
}

void insert_resource_fts_row(sqlite::Connection& conn, std::string_view id, std::string_view name,
                             std::string_view rel_path, std::string_view tags,
                             std::string_view description) {
  conn.prepare_cached(
          "INSERT OR REPLACE INTO resources_fts(rowid, resource_id, name, rel_path, tags, "
          "description, "
          "summary, structured_text) VALUES ((SELECT rowid FROM resources WHERE id = ?1), ?1, ?2, "
          "?3, ?4, ?5, '', '')")
      .execute(id, name, rel_path, tags, description);
}

}  // namespace tallow::mutations

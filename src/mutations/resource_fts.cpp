#include "mutations/resource_fts.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "json/codec.h"
#include "json/writer.h"
#include "mutations/catalog_error.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

// The full-text rows of `ids`, by their rowid, in table order, found in one pass.
std::vector<std::int64_t> find_rowids(sqlite::Connection& conn,
                                      const std::vector<std::string>& ids) {
  std::vector<std::int64_t> rowids;
  if (ids.empty()) return rowids;
  sqlite::Statement& stmt =
      ids.size() == 1
          ? conn.prepare_cached("SELECT rowid FROM resources_fts WHERE resource_id = ?1")
          : conn.prepare_cached(
                "SELECT rowid FROM resources_fts WHERE resource_id IN (SELECT value FROM "
                "json_each(?1))");
  if (ids.size() == 1) {
    stmt.bind_all(ids.front());
  } else {
    stmt.bind_all(json::to_text(ids));
  }
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) rowids.push_back(stmt.get<std::int64_t>(0));
  return rowids;
}

std::string text_or_empty(sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ValueType::Text) return {};
  try {
    return s.get<std::string>(column);
  } catch (const sqlite::SqliteError&) {
    return {};
  }
}

// A resource's full-text rows as they stand: the first one (lowest rowid) is kept, and with it
// its summary and structured text, which the update below leaves as they are.
struct OldRows {
  std::vector<std::int64_t> rowids;
  std::string name, rel_path, tags, description;  // of the first row
};

// The full-text rows of the resources of `ids`, keyed by their resource's rowid, found in one
// pass over the full-text table (its resource_id column has no index; the full-text table comes
// first, so it is read once rather than once per resource).
std::unordered_map<std::int64_t, OldRows> find_rows(sqlite::Connection& conn,
                                                    const std::string& id_list) {
  std::unordered_map<std::int64_t, OldRows> rows;
  sqlite::Statement& stmt = conn.prepare_cached(
      "SELECT f.rowid, r.rowid, f.name, f.rel_path, f.tags, f.description FROM resources_fts f "
      "CROSS JOIN resources r ON r.id = f.resource_id "
      "WHERE f.resource_id IN (SELECT value FROM json_each(?1)) ORDER BY f.rowid");
  stmt.bind_all(id_list);
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) {
    auto [it, fresh] = rows.try_emplace(stmt.get<std::int64_t>(1));
    OldRows& old = it->second;
    if (fresh) {
      old.name = text_or_empty(stmt, 2);
      old.rel_path = text_or_empty(stmt, 3);
      old.tags = text_or_empty(stmt, 4);
      old.description = text_or_empty(stmt, 5);
    }
    old.rowids.push_back(stmt.get<std::int64_t>(0));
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
  std::int64_t rowid = 0;
  std::string id, name, rel_path;
  std::optional<std::string> tags_json, description;
  bool recycled = false;
};

// The rows of `resources` that the full-text rows mirror, one per resource of `ids` (an id listed
// twice gives one), read in one statement. An id without a row throws the database's no-rows
// error, as a single read of it would.
std::vector<SourceRow> read_sources(sqlite::Connection& conn, const std::vector<std::string>& ids,
                                    const std::string& id_list) {
  std::vector<SourceRow> rows;
  rows.reserve(ids.size());
  sqlite::Statement& stmt = conn.prepare_cached(
      "SELECT rowid, id, name, rel_path, tags_json, description, deleted_at IS NOT NULL FROM "
      "resources WHERE id IN (SELECT value FROM json_each(?1))");
  stmt.bind_all(id_list);
  {
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      rows.push_back({stmt.get<std::int64_t>(0), stmt.get<std::string>(1), stmt.get<std::string>(2),
                      stmt.get<std::string>(3), stmt.get<std::optional<std::string>>(4),
                      stmt.get<std::optional<std::string>>(5), stmt.get<bool>(6)});
    }
  }
  if (rows.size() < ids.size()) {
    // Fewer rows than ids: an id listed twice, or one without a row.
    const auto missing =
        conn.prepare_cached(
                "SELECT value FROM json_each(?1) WHERE value NOT IN (SELECT id FROM resources) "
                "LIMIT 1")
            .query_optional([](sqlite::Statement& s) { return s.get<std::string>(0); }, id_list);
    if (missing) {
      conn.prepare_cached("SELECT 1 FROM resources WHERE id = ?1")
          .query_row([](sqlite::Statement&) { return 0; }, *missing);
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
    const std::string id_list = json::to_text(ids);
    const std::vector<SourceRow> sources = read_sources(conn, ids, id_list);
    const std::unordered_map<std::int64_t, OldRows> old = find_rows(conn, id_list);
    struct Rewrite {
      std::int64_t rowid;
      const SourceRow* row;
      std::string tags;
    };
    std::vector<std::int64_t> dropped;
    std::vector<Rewrite> rewrites;
    std::vector<NewFtsRow> fresh;
    for (const SourceRow& row : sources) {
      const auto found = old.find(row.rowid);
      if (row.recycled) {
        if (found != old.end()) {
          dropped.insert(dropped.end(), found->second.rowids.begin(), found->second.rowids.end());
        }
        continue;
      }
      std::string tags = fts_tags_text(row.tags_json);
      const std::string_view description =
          row.description ? std::string_view(*row.description) : std::string_view();
      if (found == old.end()) {
        fresh.push_back(
            {row.id, row.name, row.rel_path, std::move(tags), std::string(description)});
        continue;
      }
      const OldRows& rows = found->second;
      dropped.insert(dropped.end(), rows.rowids.begin() + 1, rows.rowids.end());
      // A full-text update re-indexes every column of the row: one whose texts stand as they
      // are (a move to the same path in another root, a change to what the index does not hold)
      // is left alone.
      if (rows.name == row.name && rows.rel_path == row.rel_path && rows.tags == tags &&
          rows.description == description) {
        continue;
      }
      rewrites.push_back({rows.rowids.front(), &row, std::move(tags)});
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
    for (std::int64_t rowid : find_rowids(conn, ids)) {
      drop.row();
      drop.cell(rowid);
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

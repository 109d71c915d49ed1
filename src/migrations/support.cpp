#include "migrations/support.h"

#include <optional>

#include "migrations/mod.h"
#include "migrations/tables.h"

namespace tallow::migrations::support {

void rebuild_resources_fts(sqlite::Connection& conn, bool with_structured_text) {
  conn.execute_batch("DROP TABLE IF EXISTS resources_fts");
  conn.execute_batch(tables::resources_fts_table(with_structured_text
                                                     ? tables::FtsColumns::WithStructuredText
                                                     : tables::FtsColumns::WithDescription,
                                                 /*if_not_exists=*/false));

  // An old database meets this before the metadata table (V008) and the recycle bin (V010) exist.
  const bool has_metadata = conn.table_exists("resource_metadata");
  const bool has_recycle_bin = column_exists(conn, "resources", "deleted_at");

  std::string sql =
      "INSERT INTO resources_fts (rowid, resource_id, name, rel_path, tags, description, summary";
  sql += with_structured_text ? ", structured_text)" : ")";
  sql += " SELECT r.rowid, r.id, r.name, r.rel_path, COALESCE(r.tags_json, '')";
  if (has_metadata) {
    sql +=
        " || COALESCE((SELECT group_concat(' ' || m.content_json, '') FROM resource_metadata m"
        " WHERE m.resource_id = r.id AND m.metadata_kind IN ('subjects', 'key_phrases')), '')";
  }
  sql += ", COALESCE(r.description, ''), COALESCE(fs.summary_text, '')";
  if (with_structured_text) sql += ", ''";
  sql +=
      " FROM resources r LEFT JOIN file_summaries fs ON fs.resource_id = r.id"
      " AND fs.summary_kind = 'file' AND fs.version = r.summary_version";
  if (has_recycle_bin) sql += " WHERE r.deleted_at IS NULL";
  conn.execute(sql);
}

void key_resources_fts_by_resource_rowid(sqlite::Connection& conn) {
  const std::optional<std::string> definition = conn.query_optional(
      "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'resources_fts'",
      [](sqlite::Statement& s) { return s.get<std::string>(0); });
  if (!definition) return;
  std::string columns, of_f;  // ", a, b" and ", f.a, f.b"
  for (const std::string& name :
       conn.query_map("SELECT name FROM pragma_table_info('resources_fts') ORDER BY cid",
                      [](sqlite::Statement& s) { return s.get<std::string>(0); })) {
    columns += ", " + sqlite::quote_identifier(name);
    of_f += ", f." + sqlite::quote_identifier(name);
  }
  // The rows are copied aside (the first of each resource in rowid order), then the table is
  // made anew from its own definition and refilled under the resources' rowids.
  conn.execute_batch(
      "DROP TABLE IF EXISTS temp.fts_rows_by_resource;"
      "CREATE TEMP TABLE fts_rows_by_resource AS SELECT 0 AS resource_rowid" +
      columns +
      " FROM resources_fts WHERE 0;"
      "CREATE UNIQUE INDEX temp.fts_rows_by_resource_key ON "
      "fts_rows_by_resource(resource_rowid);");
  conn.execute_batch("INSERT OR IGNORE INTO fts_rows_by_resource SELECT r.rowid" + of_f +
                     " FROM resources_fts f JOIN resources r ON r.id = f.resource_id ORDER BY "
                     "f.rowid");
  conn.execute_batch("DROP TABLE resources_fts");
  conn.execute_batch(*definition);
  conn.execute_batch("INSERT INTO resources_fts (rowid" + columns + ") SELECT resource_rowid" +
                     columns +
                     " FROM fts_rows_by_resource ORDER BY resource_rowid;"
                     "DROP TABLE temp.fts_rows_by_resource;");
}

std::vector<std::pair<std::string, std::string>> read_text_pairs(sqlite::Connection& conn,
                                                                 std::string_view sql) {
  sqlite::Statement stmt = conn.prepare(sql);
  std::vector<std::pair<std::string, std::string>> rows;
  try {
    while (stmt.step()) {
      if (stmt.column_type(0) != sqlite::ValueType::Text ||
          stmt.column_type(1) != sqlite::ValueType::Text) {
        continue;
      }
      try {
        rows.emplace_back(stmt.get<std::string>(0), stmt.get<std::string>(1));
      } catch (const sqlite::SqliteError&) {
        // Text that is not UTF-8 cannot be read; the row is left out.
      }
    }
  } catch (const sqlite::SqliteError&) {
    // A failure while stepping ends the list with what was read so far.
  }
  return rows;
}

}  // namespace tallow::migrations::support

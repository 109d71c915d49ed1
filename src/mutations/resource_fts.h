#pragma once
// The full-text rows of resources (`resources_fts`): one per live resource, none for a recycled
// one, each under its resource's rowid (searches reach the resource by it). Its `resource_id` column is not indexed, so every operation here finds the rows of all the
// ids it is given in one pass over the table and then works by rowid.
//
// Each operation writes with one statement per kind of change, and callers write the full-text
// rows last in their transaction: with foreign keys on, every later write statement opens a
// savepoint, which makes the full-text table flush its pending terms into a new segment, so one
// full-text write per row turns a 10,000-row change into seconds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// The tags of a JSON array of strings joined by single blanks, in array order; "" when there is no
// value or the text is not such an array.
std::string fts_tags_text(const std::optional<std::string>& tags_json);

// Writes each live resource's full-text row afresh from its `resources` row (name, rel_path, the
// tags of tags_json, description), keeping the summary and structured text of its first old row
// ("" without one) and dropping any further old rows. A row whose name, rel_path, tags and
// description already read so is not written (the index would take it apart and rebuild it all).
// A recycled resource keeps no full-text row: a search must never find it. Runs inside the caller's transaction. Throws CatalogError (Sqlite;
// also when a resource row is missing).
void rebuild_resource_fts_rows(sqlite::Connection& conn, const std::vector<std::string>& ids);

// Deletes every full-text row of the ids. Throws CatalogError (Sqlite).
void delete_resource_fts_rows(sqlite::Connection& conn, const std::vector<std::string>& ids);

// The texts of a new full-text row; its summary and structured text start empty.
struct NewFtsRow {
  std::string resource_id, name, rel_path, tags, description;
};

// Inserts the rows, in one statement, each under the rowid of its resource (written before).
// Throws sqlite::SqliteError.
void insert_resource_fts_rows(sqlite::Connection& conn, const std::vector<NewFtsRow>& rows);

// Inserts the full-text row of a resource that has none yet: summary and structured text empty.
// Throws sqlite::SqliteError.
void insert_resource_fts_row(sqlite::Connection& conn, std::string_view id, std::string_view name,
                             std::string_view rel_path, std::string_view tags,
                             std::string_view description);

}  // namespace tallow::mutations

#pragma once
// Steps shared by the coded migrations.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlite/sqlite.h"

namespace tallow::migrations::support {

// Drops and recreates resources_fts (six columns, or seven with structured_text) and fills it from
// the live resources, each under its resource's rowid: name, path, the raw tags_json followed by the resource's subjects and key
// phrases (as the metadata trigger appends them, so a rebuild keeps them searchable), the
// description and the current file summary; structured_text starts empty. Throws SqliteError.
void rebuild_resources_fts(sqlite::Connection& conn, bool with_structured_text);

// Full-text rows live under their resource's rowid, so a search reaches the resource row by a
// direct lookup. This rewrites an older table's rows to that layout in place of their own rowids:
// every column is kept, the first row of a resource wins over later ones, and rows of no resource
// (which no search can reach) are dropped. Does nothing without the table. Runs inside the
// caller's transaction. Throws SqliteError.
void key_resources_fts_by_resource_rowid(sqlite::Connection& conn);

// The (text, text) rows of a two-column query without parameters, in the order the query gives
// them. Rows whose columns are not both text are left out; an error while stepping ends the list
// there. Only preparing the statement can fail (SqliteError).
std::vector<std::pair<std::string, std::string>> read_text_pairs(sqlite::Connection& conn,
                                                                 std::string_view sql);

}  // namespace tallow::migrations::support

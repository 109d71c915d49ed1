#pragma once
// Steps shared by the coded migrations.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlite/sqlite.h"

namespace tallow::migrations::support {

// Drops and recreates resources_fts (six columns, or seven with structured_text) and fills it from
// the live resources: name, path, the raw tags_json followed by the resource's subjects and key
// phrases (as the metadata trigger appends them, so a rebuild keeps them searchable), the
// description and the current file summary; structured_text starts empty. Throws SqliteError.
void rebuild_resources_fts(sqlite::Connection& conn, bool with_structured_text);

// The (text, text) rows of a two-column query without parameters, in the order the query gives
// them. Rows whose columns are not both text are left out; an error while stepping ends the list
// there. Only preparing the statement can fail (SqliteError).
std::vector<std::pair<std::string, std::string>> read_text_pairs(sqlite::Connection& conn,
                                                                 std::string_view sql);

}  // namespace tallow::migrations::support

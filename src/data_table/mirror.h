#pragma once
// Names of a data table's SQLite mirror inside the index database.
#include <string>
#include <string_view>

namespace tallow::data_table {

// Keeps every alphanumeric character (Unicode Alphabetic, or a number of category Nd, Nl or No)
// and replaces every other one with "_", one for one.
std::string sanitize_mirror_identifier(std::string_view text);

// "data_" followed by the sanitized resource id: "0b6f-41c2" gives "data_0b6f_41c2".
std::string mirror_table_name(std::string_view resource_id);

}  // namespace tallow::data_table

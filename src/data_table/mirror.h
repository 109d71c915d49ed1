#pragma once
// Names and column types of a data table's SQLite mirror inside the index database. Pure
// functions: text in, text out.
#include <optional>
#include <string>
#include <string_view>

namespace tallow::data_table {

// The start of every saved view name of a data table: "view_" + the id with "-" turned into "_"
// + "__".
std::string saved_view_prefix(std::string_view resource_id);

// The text a mirror column is named after: the semantic path of a grouped column (one with a
// group id, present even if empty) when that path is not empty, else the header text.
std::string_view mirror_source_label(std::string_view name,
                                     const std::optional<std::string>& group_id,
                                     const std::optional<std::string>& semantic_path);

// The SQL name of a mirror column: every character that is neither alphanumeric, "_" nor in
// U+4E00..U+9FFF becomes "_"; an empty result is "col"; a leading ASCII digit gets "c_" in front
// ("2024 销量" gives "c_2024_销量").
std::string sanitize_mirror_column_name(std::string_view label);

// The column type of a field type: "REAL" for number, integer, currency and percentage,
// "INTEGER" for boolean, "TEXT" for everything else (exact comparison).
std::string_view mirror_column_type(std::string_view field_type);

// Whether the field type is one of the four that get a REAL column.
bool is_numeric_field_type(std::string_view field_type);

}  // namespace tallow::data_table

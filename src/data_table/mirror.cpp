/*
 * Derives the names and column types of a data table's SQLite mirror from ids, labels and field
 * types. A column's label is chosen first and then cleaned into an SQL name.
 */
#include "data_table/mirror.h"

#include "db/data_table_names.h"

namespace tallow::data_table {

std::string saved_view_prefix(std::string_view resource_id) {
  std::string id(resource_id);
  for (char& c : id) {
    // For example, id "a-1" gives the prefix "view_a_1__".
    if (c == '-') c = '_';
  }
  return "view_" + id + "__";
}

std::string_view mirror_source_label(std::string_view name,
                                     const std::optional<std::string>& group_id,
                                     const std::optional<std::string>& semantic_path) {
  // The path tells apart columns that share a header text under different groups.
  if (group_id && semantic_path && !semantic_path->empty()) return *semantic_path;
  return name;
}

std::string sanitize_mirror_column_name(std::string_view label) {
  // "_" and the CJK ideographs are kept too: the identifier rule already maps "_" to itself and
  // counts the ideographs as alphabetic.
  std::string out = db::sanitize_mirror_identifier(label);
  if (out.empty()) return "col";
  // Runs after the empty check because front() needs at least one character.
  if (out.front() >= '0' && out.front() <= '9') out.insert(0, "c_");
  return out;
}

bool is_numeric_field_type(std::string_view field_type) {
  return field_type == "number" || field_type == "integer" || field_type == "currency" ||
         field_type == "percentage";
}

std::string_view mirror_column_type(std::string_view field_type) {
  if (is_numeric_field_type(field_type)) return "REAL";
  if (field_type == "boolean") return "INTEGER";
  return "TEXT";
}

}  // namespace tallow::data_table

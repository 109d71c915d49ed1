#pragma once
// Data table fields and cells as the interface sends them: the new field list of
// `update_data_table_fields`, the header layout groups of `create_data_table`, and the cells of
// appended or committed rows. Request records only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data_table/row_writers.h"
#include "data_table/tables.h"
#include "json/codec.h"

namespace tallow::commands::data_table {

// One field as the interface edits it: the facts of a stored field, without its column.
// Array form: only `name` and `type` are needed (`fieldId` before them may be left off too).
struct FieldDef {
  std::optional<std::string> field_id;  // "fld_" + 64 hex digits; checked by the command
  std::string name;
  std::string type;
  std::optional<std::string> comment;
  bool visible = true;  // null is refused
  std::optional<std::string> group_id;
  std::optional<std::string> group_label;
  std::optional<std::string> semantic_path;
  std::optional<std::uint32_t> header_rowspan;
  std::optional<std::uint32_t> header_colspan;

  bool operator==(const FieldDef&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FieldDef);

// Request of `update_data_table_fields`; the array form needs all four elements.
struct UpdateDataTableFieldsParams {
  std::string resource_id;
  std::string workspace_id;
  std::vector<FieldDef> fields;  // the whole new list, in the new order
  std::optional<std::string> description;

  bool operator==(const UpdateDataTableFieldsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateDataTableFieldsParams);

// One group of a two-row header of `create_data_table`.
using tallow::data_table::HeaderLayoutGroup;

// One cell of a row (a row is a JSON array of cells), as the row writers take it.
using tallow::data_table::AppendFieldEntry;

}  // namespace tallow::commands::data_table

#pragma once
// The meta of a data table: which sheet of its workbook holds the table, where the header and
// data rows lie, and one field record per column. Stored as compact snake_case JSON, keys in
// declaration order, read strictly: a key given twice, null for a required or defaulted key, a
// fraction or exponent where an integer belongs, and anything but white space after the object
// are errors; keys the record does not define are skipped (and dropped at the next save).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_table/extraction_profile.h"
#include "json/codec.h"

namespace tallow::data_table {

// The texts that mark rows which hold no data, in the order every builder writes them.
inline constexpr std::string_view kNonDataMarkers[] = {"审核",   "审批",   "小计",   "总计",
                                                       "备注",   "日期",   "审核人", "审批人",
                                                       "填表人", "制表人", "复核人"};
std::vector<std::string> default_non_data_markers();

// The version every builder writes; reading accepts any text.
inline constexpr std::string_view kMetaVersion = "1.0";

struct MetaField {
  std::optional<std::string> field_id;  // "fld_" + 64 hex digits; derived where absent
  std::string name;                     // header text (the lower cell of a grouped field)
  std::string column;                   // column letters in the data sheet
  std::string type;                     // field type name ("text", "number", ...)
  std::optional<std::string> comment;
  bool visible = true;  // only false is written
  std::optional<std::string> group_id;
  std::optional<std::string> group_label;
  std::optional<std::string> semantic_path;  // group label + "/" + name
  std::optional<std::uint32_t> header_rowspan;
  std::optional<std::uint32_t> header_colspan;

  bool operator==(const MetaField&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(MetaField);

struct DataTableMeta {
  std::string version;
  std::string file_id;    // the data table's resource id
  std::string file_path;  // the workbook the meta was built from
  std::string data_sheet;
  std::uint32_t header_row = 1;  // 1-based rows
  std::uint32_t data_start_row = 0;
  std::uint32_t data_end_row = 0;  // inclusive; data_start_row - 1 without data rows
  std::vector<std::string> data_columns;
  std::vector<MetaField> fields;
  std::vector<std::string> non_data_markers;
  std::string last_synced_at;  // RFC 3339 UTC
  std::string created_at;
  std::string updated_at;
  std::string title_html;   // empty when missing
  std::string footer_html;  // empty when missing
  std::optional<std::string> description;
  std::uint32_t header_rows = 1;  // not written when 1
  std::optional<ExtractionProfile> extraction_profile;

  bool operator==(const DataTableMeta&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DataTableMeta);

// The compact stored form. Never fails.
std::string serialize_data_table_meta(const DataTableMeta& meta);

// Reads a stored meta. Throws json::DecodeError (json::SyntaxError for malformed text) whose
// text describes the fault with its line and column; no partly read record comes out.
DataTableMeta parse_data_table_meta(std::string_view text);

}  // namespace tallow::data_table

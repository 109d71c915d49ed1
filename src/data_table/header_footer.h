#pragma once
// A data table's printed page header and footer: three rich-text sections each (the HTML the
// interface's editor produces), stored in data_table_header_footer, and their conversion into
// the control codes of an Excel page header or footer string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

struct DataTableHeaderFooter {
  std::string file_id;
  std::string header_left;
  std::string header_center;
  std::string header_right;
  std::string footer_left;
  std::string footer_center;
  std::string footer_right;
  bool different_first = false;
  bool different_odd_even = false;
  std::string created_at;
  std::string updated_at;

  bool operator==(const DataTableHeaderFooter&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DataTableHeaderFooter);

// The stored row of `file_id`, or none. Throws tallow::Error "查询 data_table_header_footer 失败: …".
std::optional<DataTableHeaderFooter> load_data_table_header_footer(sqlite::Connection& conn,
                                                                   std::string_view file_id);

// Inserts or replaces the row (a stored created_at stays). Throws tallow::Error "UPSERT
// data_table_header_footer 失败: …".
void upsert_data_table_header_footer(sqlite::Connection& conn, const DataTableHeaderFooter& row);

// One header or footer string from the three sections ("&L…&C…&R…"); an empty section is left
// out, so three empty sections give the empty text. Never fails.
std::string compose_excel_header_footer(std::string_view left, std::string_view center,
                                        std::string_view right);

// One section's HTML as codes, beginning with "&L", "&C" or "&R" (`section` is 'L', 'C' or 'R').
// Never fails: unknown tags, attributes and values are absorbed.
std::string convert_header_footer_html(std::string_view html, char section);

// A CSS colour (trimmed) as six hexadecimal digits: "#f0a", "#ff00aa", "rgb(255, 0, 128)" or one
// of the basic names; none for anything else.
std::optional<std::string> parse_css_color_hex(std::string_view value);

// The quoted value of the first attribute called `name` (names compared in ASCII lower case) in
// the attribute text of a start tag, in its written case; none when absent, unquoted or unclosed.
std::optional<std::string> find_html_attribute_value(std::string_view attributes,
                                                     std::string_view name);

}  // namespace tallow::data_table

#include "data_table/office_batch.h"

#include <fmt/format.h>

#include "data_table/cell_values.h"
#include "data_table/parser.h"
#include "data_table/workbook_writer.h"
#include "json/codec.h"
#include "json/value.h"
#include "json/writer.h"

namespace tallow::data_table {

std::string cell_address(std::string_view sheet, GridOrigin origin, std::string_view column,
                         std::uint32_t row) {
  return fmt::format("/{}/{}{}", sheet,
                     excel_column_letters(parse_excel_column_letters(column) + origin.col),
                     std::uint64_t{row} + origin.row);
}

std::string serialize_cell_batch(const std::vector<CellSetCommand>& commands) {
  std::string out = "[";
  for (const CellSetCommand& c : commands) {
    if (out.size() > 1) out += ',';
    out += R"({"command":"set","path":)";
    json::detail::encode_string(c.path, out);
    out += R"(,"props":{)";
    if (!c.field_type) {
      out += R"("value":)";
      json::detail::encode_string(c.value, out);
      out += "}}";
      continue;
    }
    const TypedCell cell = typed_cell(c.value, *c.field_type);
    switch (cell.kind) {
      case TypedCell::Kind::Empty:
        out += R"("value":"")";
        break;
      case TypedCell::Kind::Number:
        out += R"("value":)" + json::write(json::Value(cell.number));
        break;
      case TypedCell::Kind::Boolean:
        out += cell.boolean ? R"("value":true)" : R"("value":false)";
        break;
      case TypedCell::Kind::DateTime:
        // The serial is a date only in a date format, whatever format the cell had.
        out += R"("numberFormat":)";
        json::detail::encode_string(
            format_for_field_type(*c.field_type).number_format.value_or("yyyy-mm-dd"), out);
        out += R"(,"value":)" + json::write(json::Value(cell.number));
        break;
      case TypedCell::Kind::Text:
        out += R"("value":)";
        json::detail::encode_string(cell.text, out);
        break;
    }
    out += "}}";
  }
  out += ']';
  return out;
}

std::optional<std::string> first_failed_batch_item(const std::vector<CellSetCommand>& commands,
                                                   const std::vector<office::BatchItemResult>& results) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i >= results.size()) {
      return fmt::format("第 {} 条命令 {} 无结果", i + 1, commands[i].path);
    }
    if (!results[i].success) {
      return fmt::format("第 {} 条命令 {} 失败: {}", i + 1, commands[i].path,
                         results[i].error.value_or(""));
    }
  }
  return std::nullopt;
}

}  // namespace tallow::data_table

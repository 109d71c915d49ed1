#include "data_table/office_batch.h"

#include <fmt/format.h>

#include "data_table/parser.h"
#include "json/codec.h"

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
    out += R"(,"props":{"value":)";
    json::detail::encode_string(c.value, out);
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

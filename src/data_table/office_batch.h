#pragma once
// The office tool's cell batch, as the data table row writers use it: a list of "set" commands,
// one per cell, applied to a workbook in place by one run of the tool (office/ploverkit_batch),
// then every item's result checked.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "office/ploverkit_batch.h"

namespace tallow::data_table {

// One cell-set command: the cell's address and its new text. Without a field type the text is
// sent exactly as given; with one it is sent as the cell that type makes of it (cell_values.h):
// a number, a boolean, a date-time serial with its type's number format, a text, or "" to clear.
struct CellSetCommand {
  std::string path;  // "/{sheet}/{column}{row}"
  std::string value;
  std::optional<std::string> field_type = std::nullopt;
};

// Where the data sheet's used area starts in the sheet, zero-based. The meta's rows and column
// letters count from it, so a table placed at C3 has its first header in grid row 1, column A.
struct GridOrigin {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

// "/{sheet}/{column}{row}" of the sheet cell at grid column `column` (letters) and 1-based grid
// row `row`, moved by `origin`: "/数据/C7" at A1, "/数据/E9" for a grid starting at C3. Throws
// tallow::Error "无效的列字母: {text}".
std::string cell_address(std::string_view sheet, GridOrigin origin, std::string_view column,
                         std::uint32_t row);

// The request file's text: a JSON array of {"command":"set","path":…,"props":{"value":…}} (with
// "numberFormat" before "value" for a date-time serial), keys in ascending order, commands in the
// given order. Never fails.
std::string serialize_cell_batch(const std::vector<CellSetCommand>& commands);

// The first command that did not succeed: a result reporting failure, or a command the tool gave
// no result for. Texts "第 {n} 条命令 {path} 失败: {error}" and "第 {n} 条命令 {path} 无结果".
std::optional<std::string> first_failed_batch_item(
    const std::vector<CellSetCommand>& commands,
    const std::vector<office::BatchItemResult>& results);

}  // namespace tallow::data_table

#pragma once
// The office tool's cell batch, as the data table row writers use it: a list of "set" commands,
// one per cell, applied to a workbook in place by one run of the tool, then every item's result
// checked.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallow::data_table {

// The longest one batch may run; the tool is then killed.
inline constexpr std::chrono::seconds kOfficeBatchTimeLimit{120};

// One cell-set command: the cell's address and its new text, sent exactly as given.
struct CellSetCommand {
  std::string path;  // "/{sheet}/{column}{row}"
  std::string value;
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

// The request file's text: a JSON array of {"command":"set","path":…,"props":{"value":…}}, keys
// in ascending order, commands in the given order. Never fails.
std::string serialize_cell_batch(const std::vector<CellSetCommand>& commands);

struct BatchItemResult {
  bool success = false;
  std::optional<std::string> output;
  std::optional<std::string> error;
};

// A batch that did not run, or whose answer says it failed as a whole. kind is one of
// "tmp_write_error", "spawn_error" (also a tool killed at the time limit), "json_parse_error",
// "batch_top_level_error"; text() is "{kind} - {message}".
class OfficeBatchError : public Error {
 public:
  OfficeBatchError(std::string kind, std::string message);
  const std::string& kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string kind_;
  std::string message_;
};

// Writes the request into a file created exclusively in a private folder (removed on every
// path), runs "<tool> batch <document> --input <file> --json" with the time limit and reads the
// tool's answer. Returns one result per item the tool reported (none when its answer has no
// "data"). Throws OfficeBatchError.
std::vector<BatchItemResult> run_ploverkit_batch(
    const std::filesystem::path& tool, const std::filesystem::path& document,
    const std::vector<CellSetCommand>& commands,
    std::chrono::milliseconds time_limit = kOfficeBatchTimeLimit);

// The first command that did not succeed: a result reporting failure, or a command the tool gave
// no result for. Texts "第 {n} 条命令 {path} 失败: {error}" and "第 {n} 条命令 {path} 无结果".
std::optional<std::string> first_failed_batch_item(const std::vector<CellSetCommand>& commands,
                                                   const std::vector<BatchItemResult>& results);

}  // namespace tallow::data_table

#pragma once
// The four workbook readers behind open_workbook (internal to the library).
#include <filesystem>
#include <memory>

#include "docparse/workbook.h"

namespace tallow::docparse {

// Each throws WorkbookError when the file cannot be read or is not of its format.
// The zip-based ones count every part they inflate against `budget` when it is set.
std::unique_ptr<Workbook> open_xlsx(const std::filesystem::path& path, zip::ReadBudget* budget);
std::unique_ptr<Workbook> open_xlsb(const std::filesystem::path& path, zip::ReadBudget* budget);
std::unique_ptr<Workbook> open_xls(const std::filesystem::path& path);
std::unique_ptr<Workbook> open_ods(const std::filesystem::path& path, zip::ReadBudget* budget);

// An error cell's code as the binary formats store it (0x07 is #DIV/0!), or none.
std::optional<CellError> cell_error_from_code(std::uint8_t code) noexcept;
// An error cell's text ("#DIV/0!"), or none.
std::optional<CellError> cell_error_from_text(std::string_view text) noexcept;
// A number in the binary formats' RK form: an integer (kept as Int unless it is a date or scaled
// by 1/100) or the high 30 bits of a double.
Cell rk_cell(std::uint32_t rk, bool date);

}  // namespace tallow::docparse

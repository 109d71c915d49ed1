#pragma once
// The converters for workbooks (xlsx, xlsm, xlsb, xls, ods): every sheet, or one window.
#include <filesystem>
#include <string>

#include "docparse/document.h"
#include "docparse/workbook.h"

namespace tallow::docparse {

// Every sheet in workbook order, at most 200 rows and 50 columns each; every part inflated
// counts against `budget` when it is set. Throws DocParseError Xlsx, or zip::ReadBudgetExceeded.
ParsedDocument parse_spreadsheet(const std::filesystem::path& path,
                                 zip::ReadBudget* budget = nullptr);

// One window of one sheet (limits clamped to 1..2000 rows and 1..200 columns). Throws as
// parse_spreadsheet.
ParsedDocument parse_spreadsheet_range(const std::filesystem::path& path,
                                       const TabularRangeOptions& options,
                                       zip::ReadBudget* budget = nullptr);

// A cell's text: empty, the text, digits, the shortest decimal form of a number (no exponent),
// TRUE/FALSE, the serial number of a date, "#ERR:" and the error's code name.
std::string format_cell_text(const Cell& cell);

}  // namespace tallow::docparse

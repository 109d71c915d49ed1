#pragma once
// The four workbook readers behind open_workbook (internal to the library).
#include <filesystem>
#include <memory>

#include "docparse/workbook.h"

namespace tallow::docparse {

// Each throws WorkbookError when the file cannot be read or is not of its format.
std::unique_ptr<Workbook> open_xlsx(const std::filesystem::path& path);
std::unique_ptr<Workbook> open_xlsb(const std::filesystem::path& path);
std::unique_ptr<Workbook> open_xls(const std::filesystem::path& path);
std::unique_ptr<Workbook> open_ods(const std::filesystem::path& path);

}  // namespace tallow::docparse

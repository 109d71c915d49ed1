/*
 * Both openers throw WorkbookError at once, whatever the path, so neither ever returns a workbook.
 */
#include "docparse/workbook_formats.h"

namespace tallow::docparse {

std::unique_ptr<Workbook> open_xlsb(const std::filesystem::path&) {
  throw WorkbookError("XLSB reader not available yet");
}
std::unique_ptr<Workbook> open_xls(const std::filesystem::path&) {
  throw WorkbookError("XLS reader not available yet");
}

}  // namespace tallow::docparse

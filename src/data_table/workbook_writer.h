#pragma once
// Writes a data table's workbook in its fixed layout: the sheet "数据" (one header row, or two
// for a standard grouped header, then the data rows; page header and footer; column formats;
// hidden columns), the sheet "说明" (title, description, one row per field with its name, type
// and comment, sign-off lines and the fill guide) and the empty sheet "图表". The workbook is
// built in memory and saved by temporary file and rename: it is never written in place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_table/meta.h"
#include "office/xlsx_writer.h"

namespace tallow::data_table {

namespace xlsx = office::xlsx;

// The three rich-text sections of a page header or footer (HTML).
struct PageSections {
  std::string left;
  std::string center;
  std::string right;
};

struct DataTableWorkbook {
  std::vector<std::string> headers;
  std::vector<std::string> types;     // may be shorter: a missing type is "text"
  std::vector<std::string> comments;  // may be shorter: a missing comment is empty
  std::optional<std::string> description;
  std::vector<std::vector<std::string>> rows;  // cell texts in column order
  PageSections header;
  PageSections footer;
  std::vector<bool> visible;  // may be shorter: a missing flag is visible
  // With header_rows 2 and a standard grouped layout, the fields give the two-row header.
  std::optional<DataTableMeta> meta;
};

// The cell format of a field type: its number format ("@", "yyyy-mm-dd", "#,##0.00", …), none
// for boolean and unknown types.
xlsx::CellFormat format_for_field_type(std::string_view field_type);

// Writes the workbook at `path`, replacing an existing file. A workbook locked by another
// program (a LibreOffice lock file ".~lock.<name>#" beside it) is not touched. Throws
// tallow::Error with the failing step's text ("写表头失败: …", "合并父分组失败: …", …),
// "__FILE_LOCKED__:::{path}:::{cause}" or "保存 XLSX 失败: {path} - {cause}"; nothing is written
// then and an existing file stays as it was.
void write_data_table_workbook(const std::filesystem::path& path, const DataTableWorkbook& book);

// The lock file another program keeps beside an open workbook.
std::filesystem::path workbook_lock_file(const std::filesystem::path& path);

// Throws "__FILE_LOCKED__:::{path}:::{cause}" when another program's lock file lies beside the
// workbook at `path`; otherwise does nothing.
void refuse_locked_workbook(const std::filesystem::path& path);

}  // namespace tallow::data_table

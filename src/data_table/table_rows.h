#pragma once
// A data table's rows as cell texts, in field order: read from the mirror, or straight from the
// workbook for the writers that rewrite it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_table/meta.h"
#include "data_table/mirror_sync.h"
#include "data_table/office_batch.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

using TextRow = std::vector<std::string>;

inline constexpr std::size_t kMirrorRowReadLimit = 5000;

// The text of a mirror value: NULL empty, integers in decimal, reals in their shortest form
// without exponent (3.0 is "3"), texts as they are.
std::string mirror_value_text(const MirrorValue& value);

// How many rows a mirror read takes.
enum class MirrorRowLimit { FirstRows, All };

// At most kMirrorRowReadLimit rows (or all of them) of the mirror table `table`, every column as
// text (BLOBs as their bytes, invalid UTF-8 replaced); none when the table does not exist. Throws
// "查询镜像表失败: {table} - …", "读取镜像表数据失败: …" or "读取行失败: …".
std::vector<TextRow> load_mirror_table_rows(sqlite::Connection& conn, std::string_view table,
                                            MirrorRowLimit limit = MirrorRowLimit::FirstRows);

struct WorkbookDataRows {
  std::vector<TextRow> rows;
  GridOrigin origin;  // where the data sheet's grid starts, for addressing its cells
};

// Every data row of the workbook, one per sheet row from the meta's data_start_row to the last
// row that holds anything (the meta's data_end_row at least), each with one text per meta field
// in the mirror's text form (dates formatted by the field's type). Blank rows and rows the
// mirror skips stay, so a row's position is its sheet row minus data_start_row; trailing blank
// rows are left out. A missing or unreadable workbook is refused as a writer refuses it: throws
// UnreadableWorkbook with kUnreadableWorkbookRefusal and the parser's text.
WorkbookDataRows read_workbook_data_rows(const std::filesystem::path& path,
                                         const DataTableMeta& meta);

// Refuses, as above, a workbook that cannot be read, for writers that do not read its rows.
void require_readable_workbook(const std::filesystem::path& path,
                               const std::optional<std::uint32_t>& header_rows_hint);

}  // namespace tallow::data_table

#pragma once
// Which data tables a source file fed, which files feed a table, and the rows one file put into
// a table, all read from the source-row index (data_table_file_rows). Reads only: nothing here
// writes, except what loading a table's meta refreshes of its field registry.
//
// Every function locks DbState for its whole body (a poisoned lock throws "db lock poisoned:
// …"). Unreadable rows are left out and an error while stepping ends a list there.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace tallow::db {
class DbState;
}

namespace tallow::auto_extraction {

struct FileDataTableSummary {
  std::string data_table_resource_id;
  std::optional<std::string> data_table_name;
  std::optional<std::string> workspace_id;
  std::int64_t row_count = 0;
  std::optional<std::string> last_extracted_at;
};
TALLOW_JSON_DECLARE_RECORD(FileDataTableSummary);

struct DataTableSourceFile {
  std::string file_resource_id;
  std::string file_name;
  std::optional<std::string> workspace_id;
  std::string source_status;  // "active", "recoverable" or "lost"
  std::int64_t start_row = 0;
  std::int64_t end_row = 0;
  std::int64_t row_count = 0;
  std::string last_extracted_at;
};
TALLOW_JSON_DECLARE_RECORD(DataTableSourceFile);

struct ExtractedRowField {
  std::string field_id;  // empty when the field has none
  std::string name;
  std::string column_letter;
  std::string field_type;
  std::optional<std::string> comment;
};
TALLOW_JSON_DECLARE_RECORD(ExtractedRowField);

struct ExtractedRow {
  std::int64_t row_number = 0;  // the sheet row the values come from
  std::map<std::string, std::string> values;
};
TALLOW_JSON_DECLARE_RECORD(ExtractedRow);

struct FileExtractedRows {
  std::string data_table_resource_id;
  std::optional<std::string> data_table_name;
  std::optional<std::string> workspace_id;
  std::vector<ExtractedRowField> fields;
  std::vector<ExtractedRow> rows;
};
TALLOW_JSON_DECLARE_RECORD(FileExtractedRows);

struct FileRowAssociation {
  std::string data_table_resource_id;
  std::string data_table_name;
  std::uint32_t data_row_start = 0;
  std::uint32_t data_row_end = 0;
  std::uint32_t row_count = 0;
  std::string file_name;
  std::string created_at;
};
TALLOW_JSON_DECLARE_RECORD(FileRowAssociation);

struct FileRowAssociations {
  std::string file_resource_id;
  std::vector<FileRowAssociation> associations;
};
TALLOW_JSON_DECLARE_RECORD(FileRowAssociations);

// The live tables the file fed (its ranges with rows), latest extraction first. Throws "prepare
// list_file_data_tables 失败: …" or "query list_file_data_tables 失败: …".
std::vector<FileDataTableSummary> list_file_data_tables(const db::DbState& db,
                                                        std::string_view file_id);

// The live table's ranges with rows, by start row. Throws "prepare list_data_table_source_files
// 失败: …" or "query list_data_table_source_files 失败: …".
std::vector<DataTableSourceFile> list_data_table_source_files(const db::DbState& db,
                                                              std::string_view data_table_id);

// The profile folder, asked only when a table's stored workbook must be read; it throws when
// no profile is active.
using ProfileDir = std::function<std::filesystem::path()>;

// The rows the file put into the table, under the table's visible fields, each with the sheet
// row its values come from: read from the mirror by position when it holds one row per sheet
// row of the data range, else from the table's stored workbook (a workbook that cannot be read,
// or no active profile, gives no rows). Throws "prepare get_file_extracted_rows 失败: …", "query
// get_file_extracted_rows 失败: …", the meta load's error, "prepare mirror read 失败: …" or
// "query mirror read 失败: …".
FileExtractedRows get_file_extracted_rows(const ProfileDir& profile_dir, const db::DbState& db,
                                          std::string_view file_id,
                                          std::string_view data_table_id);

// Where the file's rows lie in each table (or in the one given), as data row ordinals counted
// from the table's first data row. Throws "prepare 查询失败: …", "query 失败: …" or the meta
// load's error.
FileRowAssociations get_data_table_rows_by_file(const db::DbState& db, std::string_view file_id,
                                                const std::optional<std::string>& data_table_id);

}  // namespace tallow::auto_extraction

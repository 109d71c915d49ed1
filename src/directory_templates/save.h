#pragma once
// Saving a folder of a workspace as a directory template: every live file below it gets a file
// template or (a recognised .xlsx data table) a data table template in extraction_templates,
// reused when the file already has one, and the tree, with the bindings of the folder and of
// every folder below it, is stored as one directory_templates row under (library, name).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory_templates/directory_template_records.h"
#include "table_templates/templates.h"

namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
}

namespace tallow::directory_templates {

// Folders below the saved folder that the structure reader can still read back: each level takes
// two of its 127 nesting levels, the structure object and its node list two more.
inline constexpr int kMaxSavedFolderDepth = 62;
inline constexpr std::string_view kTreeTooDeep = "目录层级过深(超过 62 层),无法保存为目录模板";

// Holds DbState from the folder check to the reply; no transaction, so template rows made before
// a failure stay (a later save reuses them). The name is stored as given, once it passes
// validate_directory_template_name. Throws that check's texts, "db lock poisoned: …", "源文件夹不存在或不是文件夹:
// …" or kTreeTooDeep (nothing written), "prepare scan_folder_children 失败: …", "query
// scan_folder_children 失败: …", "INSERT file_template 失败: …", "INSERT data_table_template 失败:
// …", "prepare scan_folder_bindings 失败: …", "query scan_folder_bindings 失败: …", "INSERT
// directory_templates 失败: …" or "UPDATE directory_templates 失败: …".
DirectoryTemplate save_directory_template_from_folder(const db::DbState& db,
                                                      const SaveDirectoryTemplateParams& params);

// A template row: its id and name.
struct TemplateRef {
  std::string id;
  std::string name;
};

// The file's template of the type, or a new one named after the file (" (n)" before the
// extension when the workspace already has a template of that name). Throws "INSERT
// file_template 失败: …" / "INSERT data_table_template 失败: …".
TemplateRef save_file_template_for_resource(sqlite::Connection& conn,
                                            const std::string& workspace_id,
                                            const std::string& resource_id,
                                            const std::string& file_name);
TemplateRef save_data_table_template_for_resource(sqlite::Connection& conn,
                                                  const std::string& workspace_id,
                                                  const std::string& resource_id,
                                                  const std::string& file_name);

// One column per header, in order: the header's text (or "field_" + its position from 1 when it
// has none), its spreadsheet column name (A … Z, AA, …) and the type "text". Never fails.
std::vector<table_templates::DataTableTemplateSchema> build_template_schema_from_headers(
    const std::vector<std::optional<std::string>>& headers);

// The spreadsheet column name of the zero-based position: A, …, Z, AA, AB, ….
std::string spreadsheet_column_name(std::size_t index);

}  // namespace tallow::directory_templates

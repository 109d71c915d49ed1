#pragma once
// Data table templates: a data table's field list (with its description, an optional chart page
// and a folder binding configuration for the interface) kept as an extraction template of type
// 'data_table', and new empty data tables made from one. Every function throws tallow::Error with
// the texts below.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_table/tables.h"
#include "db/state.h"
#include "json/codec.h"

namespace tallow::table_templates {

// Finds the active profile's folder when a step needs it; throws the profile's error.
using ProfileDir = std::function<std::filesystem::path()>;

// One field of a template's schema_json, as instantiation reads it.
struct DataTableTemplateSchema {
  std::string name;
  std::string column;  // carried for reference only
  std::string type;
  std::optional<std::string> comment;

  bool operator==(const DataTableTemplateSchema&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DataTableTemplateSchema);

// Reads schema_json: one JSON array (white space around it only) of objects with exactly one
// string "name", "column" and "type" and an optional string-or-null "comment" (other keys
// skipped), or of arrays of three or four of those values. Throws "解析 data_table schema_json
// 失败: " + the reader's message with its position; no partial list.
std::vector<DataTableTemplateSchema> parse_template_schema_json(std::string_view text);

// Request of `save_data_table_template`; the array form needs the first seven values.
struct SaveDataTableTemplateParams {
  std::string workspace_id;
  std::string name;
  std::optional<std::string> description;
  std::string source_resource_id;
  std::string source_file_path;
  std::optional<std::string> visualization_html;
  std::optional<std::string> folder_binding;
  std::optional<std::string> library_id;  // replaces workspace_id as the owner when given
  bool keep_data = false;                 // false empties the source table (its template copy)

  bool operator==(const SaveDataTableTemplateParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SaveDataTableTemplateParams);

// Stores the source table's fields as the owner's template of that name (replacing its content),
// then, unless keep_data, backs up and empties the source table, which must lie in the owner.
// Answers the stored template as serialize_extraction_template_record writes it. Throws "db lock
// poisoned: …", the meta loader's error, "源数据表 {id} 无 sidecar JSON,可能不是数据表", "源数据表
// {id} 不在模板的目标工作空间或模板库中，已拒绝清空其数据" (nothing stored), "序列化字段列表失败: …",
// "validation: …" or "sqlite: …" from the upsert; after the template is stored: the profile's
// error, "无效的 source_file_path: {path}", "查询资源失败: …", "副本 {id} 无 sidecar JSON", the
// backup's error (the table not emptied), the writer's, meta store's or sync's error, or
// "模板存储后重新查询失败".
data_table::JsonText save_data_table_template(const ProfileDir& profile_dir,
                                              const db::DbState& db,
                                              const SaveDataTableTemplateParams& params);

// Request of `instantiate_data_table_template`.
struct InstantiateDataTableTemplateParams {
  std::string workspace_id;
  std::optional<std::string> parent_id;
  std::string template_id;
  std::string new_name;

  bool operator==(const InstantiateDataTableTemplateParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InstantiateDataTableTemplateParams);

// The reply, every key in byte order.
struct InstantiatedDataTable {
  std::string file_path;
  std::string resource_id;
  std::int64_t row_count = 0;
  std::string table_name;

  bool operator==(const InstantiatedDataTable&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InstantiatedDataTable);
struct InstantiatedChartPage {
  std::string file_path;
  std::string resource_id;
  std::uint64_t size_bytes = 0;

  bool operator==(const InstantiatedChartPage&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InstantiatedChartPage);
struct InstantiatedTemplateRef {
  std::string id;
  std::string name;

  bool operator==(const InstantiatedTemplateRef&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InstantiatedTemplateRef);
struct InstantiateDataTableTemplateResult {
  InstantiatedDataTable data_table;
  std::optional<InstantiatedChartPage> html;  // null without a chart page
  InstantiatedTemplateRef template_ref;

  bool operator==(const InstantiateDataTableTemplateResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InstantiateDataTableTemplateResult);

// Creates a new, empty data table with the template's fields (one header row) and, when the
// template has a chart page, a copy of it named new_name + "_chart.html" beside it. All or
// nothing: a failure after a resource was made removes what this call created. Throws "db lock
// poisoned: …", "模板 {id} 不存在", the schema reader's error, "模板 schema_json 无有效字段名", or
// the creation's or the chart page's error unchanged.
InstantiateDataTableTemplateResult instantiate_data_table_template(
    const ProfileDir& profile_dir, const db::DbState& db,
    const InstantiateDataTableTemplateParams& params);

// The same operation for directory templates, which place each data table of a template in the
// folder they are building (`parent_id` always given).
InstantiateDataTableTemplateResult instantiate_data_table_template_in_folder(
    const ProfileDir& profile_dir, const db::DbState& db,
    const InstantiateDataTableTemplateParams& params);

}  // namespace tallow::table_templates

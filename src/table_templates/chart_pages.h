#pragma once
// Chart pages: HTML documents that visualise a data table, stored byte for byte as ordinary file
// resources of a workspace. The page is opaque text: never parsed, checked or indexed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "data_table/tables.h"
#include "db/state.h"
#include "json/codec.h"

namespace tallow::table_templates {

// Request of `create_visualization_html` (snake_case keys).
struct CreateVisualizationHtmlParams {
  std::string workspace_id;
  std::optional<std::string> parent_id;
  std::string name;
  std::string content;
  std::string data_table_resource_id;  // echoed, neither checked nor stored

  bool operator==(const CreateVisualizationHtmlParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CreateVisualizationHtmlParams);

struct VisualizationHtmlFile {
  std::string resource_id;
  std::string file_path;  // the stored file name, not a disk path
  std::string data_table_resource_id;
  std::uint64_t size_bytes = 0;

  bool operator==(const VisualizationHtmlFile&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(VisualizationHtmlFile);

// The page's file name: `name` unchanged when it ends in ".html" or ".htm" (bytes, case
// sensitive), else `name` + ".html".
std::string chart_page_file_name(const std::string& name);

// Registers a new "text/html" file resource and writes `content` as its stored file. Throws
// "db lock poisoned: …", the catalogue's CatalogError text, "创建 HTML 父目录失败: {dir} - …" or
// "写入 HTML 文件失败: {path} - …". With PartialCreation::Keep a resource registered before a
// failed write stays; with Remove it is removed for good.
VisualizationHtmlFile write_visualization_html_file(
    const std::filesystem::path& profile_dir, const db::DbState& db,
    const CreateVisualizationHtmlParams& params,
    data_table::PartialCreation partial = data_table::PartialCreation::Keep);

}  // namespace tallow::table_templates

/*
 * Stores an HTML page as a workspace resource in two steps: a catalogue row is inserted under the
 * database lock, then the content is written to a path built from the new row's id. The row has to
 * come first because it supplies that id. If the write fails, the caller's choice of partial
 * creation decides whether the row stays, and the write's error is thrown on.
 */
#include "table_templates/chart_pages.h"

#include <system_error>

#include "base/fs.h"
#include "data_root/workspace_layout.h"
#include "mutations/create_resource.h"

namespace tallow::table_templates {

namespace fs = std::filesystem;

// The quoted keys are what JSON callers see, so changing one changes the interface, while a member
// can be renamed freely.
TALLOW_JSON_DEFINE_RECORD(CreateVisualizationHtmlParams, "CreateVisualizationHtmlParams",
                          field("workspace_id", &CreateVisualizationHtmlParams::workspace_id),
                          optional("parent_id", &CreateVisualizationHtmlParams::parent_id),
                          field("name", &CreateVisualizationHtmlParams::name),
                          field("content", &CreateVisualizationHtmlParams::content),
                          field("data_table_resource_id",
                                &CreateVisualizationHtmlParams::data_table_resource_id))

TALLOW_JSON_DEFINE_RECORD(VisualizationHtmlFile, "VisualizationHtmlFile",
                          field("resource_id", &VisualizationHtmlFile::resource_id),
                          field("file_path", &VisualizationHtmlFile::file_path),
                          field("data_table_resource_id",
                                &VisualizationHtmlFile::data_table_resource_id),
                          field("size_bytes", &VisualizationHtmlFile::size_bytes))

namespace {

constexpr std::string_view kHtmlMime = "text/html";

void write_page(const fs::path& path, const std::string& content) {
  // A bare file name has no parent, and creating an empty path would report an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      throw Error("创建 HTML 父目录失败: " + path.parent_path().string() + " - " +
                  base::os_error_text(ec.value()));
    }
  }
  try {
    base::write_file_atomic(path, content);
  } catch (const Error& e) {
    throw Error("写入 HTML 文件失败: " + path.string() + " - " + e.text());
  }
}

}  // namespace

std::string chart_page_file_name(const std::string& name) {
  // "sales" becomes "sales.html" and "sales.htm" stays, but "sales.HTML" becomes "sales.HTML.html"
  // because the match is case sensitive.
  const bool kept = (name.size() >= 5 && name.ends_with(".html")) ||
                    (name.size() >= 4 && name.ends_with(".htm"));
  return kept ? name : name + ".html";
}

VisualizationHtmlFile write_visualization_html_file(const fs::path& profile_dir,
                                                    const db::DbState& db,
                                                    const CreateVisualizationHtmlParams& params,
                                                    data_table::PartialCreation partial) {
  const std::string file_name = chart_page_file_name(params.name);
  std::string id;
  {
    // The block releases the connection before the disk write, so a large page doesn't hold up
    // other users of the database.
    auto conn = db::lock_db(db);
    mutations::CreateResourceParams resource{params.workspace_id, params.parent_id, file_name,
                                             "file",              std::nullopt,     std::string(kHtmlMime)};
    id = mutations::insert_resource_node(*conn, profile_dir, resource).id;
  }
  try {
    write_page(data_root::build_resource_blob_path(profile_dir, params.workspace_id, id, file_name),
               params.content);
  } catch (const Error&) {
    // With Keep, the row remains although its file may not exist.
    if (partial == data_table::PartialCreation::Remove) {
      data_table::remove_created_resource(profile_dir, db, params.workspace_id, id);
    }
    throw;
  }
  // The size counts bytes, not characters: "é" in UTF-8 adds 2.
  return {id, file_name, params.data_table_resource_id, params.content.size()};
}

}  // namespace tallow::table_templates

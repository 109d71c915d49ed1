/*
 * Turns a list of slides into a PowerPoint file stored as a new workspace resource. The package is
 * built in memory first, so a writer error leaves neither a row nor a file; then the row is
 * inserted, the bytes are stored and the size is recorded.
 */
#include "office/slide_deck.h"

#include "base/error.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/create_resource.h"
#include "office/office_output.h"
#include "office/pptx_writer.h"

namespace tallow::office {

namespace {
constexpr const char* kPptxMime =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";
}  // namespace

PptxBuildResult build_pptx_from_slides(const db::DbState& db, db::ProfileState& profile,
                                       const BuildPptxFromSlidesParams& params) {
  const std::filesystem::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  std::string package;
  try {
    package = write_pptx_package(params.slides);
  } catch (const Error& e) {
    throw Error("生成 PPTX 失败: " + e.text());
  }
  queries::ResourceNode node;
  try {
    node = mutations::insert_resource_node(
        *conn, profile_dir,
        {params.workspace_id, params.parent_folder_id, params.file_name, "file", {}, kPptxMime});
  } catch (const Error& e) {
    throw Error("创建资源失败: " + e.text());
  }
  // Needs the insert to have run, since the blob path contains the new node's id.
  write_office_output(
      office_output_blob_path(profile_dir, params.workspace_id, node.id, params.file_name),
      package);
  record_office_output(*conn, profile_dir, params.workspace_id, node.id, package.size());
  // Reports the slide count and the package size in bytes.
  return {node.id, params.slides.size(), package.size()};
}

}  // namespace tallow::office

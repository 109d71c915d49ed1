/*
 * Serves preview requests by joining the database, the preview builder and the blocking pool. Both
 * entry points read their rows in a short block that holds the database lock, then go on without
 * it, so that slow conversions do not keep other database users waiting. Work the caller need not
 * wait for is queued on the pool.
 */
#include "preview/preview_service.h"

#include "app/app.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/resource_manifest.h"
#include "preview/prefetch.h"
#include "preview/preview_pdf.h"
#include "preview/preview_requests.h"

namespace tallow::preview {

namespace fs = std::filesystem;

std::optional<ResourcePreview> get_resource_preview(app::App& app, db::DbState& db,
                                                    const std::string& workspace_id,
                                                    const std::string& resource_id,
                                                    Fidelity fidelity) {
  std::optional<ResourcePreviewInfo> info;
  {
    auto conn = db::lock_db(db);
    info = load_resource_preview_info(*conn, workspace_id, resource_id);
    // The repaired kind is in the resource's manifest too.
    if (info && info->row_repaired) {
      try {
        mutations::refresh_resource_manifests_quietly(*conn, db::require_active_profile_dir(app),
                                                      {info->id});
      } catch (const Error&) {
        // No profile: the preview below says so.
      }
    }
  }
  if (!info) return std::nullopt;
  fs::path profile_dir;
  ResourcePreview reply;
  {
    // The scope covers the profile lookup and the build; it ends before the thumbnail task is
    // queued, so that task does not count as a request.
    const PreviewRequestScope request;
    profile_dir = db::require_active_profile_dir(app);
    reply = build_resource_preview(*info, workspace_id, profile_dir, fidelity);
  }
  if (reply.preview_kind == "pdf" && !reply.thumbnail_path) {
    // The task may outlive this call, so it captures copies and not references to the locals.
    app.blocking_pool().try_spawn([profile_dir, workspace_id, id = info->id, name = info->name] {
      generate_pdf_thumbnail_in_background(profile_dir, workspace_id, id, name);
    });
  }
  return reply;
}

void prefetch_folder_previews(app::App& app, db::DbState& db, const std::string& workspace_id,
                              const std::string& folder_id) {
  std::vector<FolderPreviewCandidate> files;
  {
    auto conn = db::lock_db(db);
    files = prefetch_candidates(list_folder_preview_candidates(*conn, workspace_id, folder_id));
  }
  // Returning here skips the profile lookup, so a folder without candidates cannot fail for want
  // of a profile.
  if (files.empty()) return;
  stderr_preview_log("tallowmere_explorer_lib::commands::resources_preview")(
      LogLevel::Info,
      "prefetch_folder_previews: " + std::to_string(files.size()) + " 个 Office/PDF 文件待预生成");
  fs::path profile_dir = db::require_active_profile_dir(app);
  // The list and the profile path are moved into the task; neither local may be used after this.
  app.blocking_pool().try_spawn(
      [files = std::move(files), profile_dir = std::move(profile_dir), workspace_id] {
        prefetch_folder_previews_worker(files, profile_dir, workspace_id);
      });
}

}  // namespace tallow::preview

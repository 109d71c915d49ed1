/*
 * Passes the preview commands on to the preview service and the PDF thumbnail store. The functions
 * take no lock and resolve no profile folder themselves, so locking, checks and error texts are
 * left to the functions they call.
 */
#include "commands/resources_preview/preview_commands.h"

#include "db/profile_state.h"
#include "preview/preview_pdf.h"
#include "preview/preview_service.h"

namespace tallow::commands::resources_preview {

std::optional<preview::ResourcePreview> get_resource_preview(app::App& app, db::DbState& db,
                                                             const std::string& workspace_id,
                                                             const std::string& resource_id,
                                                             std::optional<bool> high_fidelity) {
  // Only an explicit true selects High; both false and a missing value give Standard.
  return preview::get_resource_preview(
      app, db, workspace_id, resource_id,
      high_fidelity.value_or(false) ? preview::Fidelity::High : preview::Fidelity::Standard);
}

// Returns nothing, so the caller learns of a failure only through an exception.
void prefetch_folder_previews(app::App& app, db::DbState& db, const std::string& workspace_id,
                              const std::string& folder_id) {
  preview::prefetch_folder_previews(app, db, workspace_id, folder_id);
}

std::string persist_pdf_thumbnail_cache(app::App& app, db::DbState& db,
                                        const std::string& workspace_id,
                                        const std::string& resource_id,
                                        const std::vector<std::uint8_t>& png_bytes) {
  // The bytes are passed on unchecked, since the called function checks them before it looks for
  // the profile.
  return preview::persist_pdf_thumbnail_cache(app, db, workspace_id, resource_id, png_bytes);
}

}  // namespace tallow::commands::resources_preview

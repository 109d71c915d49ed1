#pragma once
// The preview commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "preview/preview_builder.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::commands::resources_preview {

// Null for no such file resource; otherwise the texts of preview::get_resource_preview.
std::optional<preview::ResourcePreview> get_resource_preview(app::App& app, db::DbState& db,
                                                             const std::string& workspace_id,
                                                             const std::string& resource_id,
                                                             std::optional<bool> high_fidelity);

// Null once the work is handed to the background (or when there is none); the texts of
// preview::prefetch_folder_previews.
void prefetch_folder_previews(app::App& app, db::DbState& db, const std::string& workspace_id,
                              const std::string& folder_id);

// The stored thumbnail's path. The byte checks come first, then the active profile's text, then
// the texts of preview::persist_pdf_thumbnail_cache.
std::string persist_pdf_thumbnail_cache(app::App& app, db::DbState& db,
                                        const std::string& workspace_id,
                                        const std::string& resource_id,
                                        const std::vector<std::uint8_t>& png_bytes);

}  // namespace tallow::commands::resources_preview

#pragma once
// The preview requests of the interface: one file's preview (made or found in the cache), and a
// folder's previews prepared in the background.
#include <optional>
#include <string>

#include "preview/preview_builder.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::preview {

// None for a folder, an unknown id or another workspace's resource. Counted as a preview request
// in progress from the row's lookup to the reply, so a prefetch gives way. A PDF preview without a
// thumbnail starts the thumbnail on the blocking pool and does not wait for it. Throws Error
// "db lock poisoned: {}", the catalogue's "sqlite: {}" text, and the active profile's text.
std::optional<ResourcePreview> get_resource_preview(app::App& app, db::DbState& db,
                                                    const std::string& workspace_id,
                                                    const std::string& resource_id,
                                                    Fidelity fidelity);

// Lists the folder's direct files, keeps the prefetch candidates and, when there is one, hands
// them to the prefetch worker on the blocking pool and returns. Throws Error "db lock poisoned:
// {}", "sqlite: {}", and the active profile's text (checked only when a file was kept).
void prefetch_folder_previews(app::App& app, db::DbState& db, const std::string& workspace_id,
                              const std::string& folder_id);

}  // namespace tallow::preview

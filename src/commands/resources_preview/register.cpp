#include "commands/resources_preview/register.h"

#include "app/app.h"
#include "commands/resources_preview/preview_commands.h"
#include "db/state.h"

namespace tallow::commands::resources_preview {

void register_resources_preview_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  // Blocking: a preview may convert a document or decode a picture for its thumbnail, which
  // would hold one of the async runtime's few threads for as long.
  r.add_blocking("get_resource_preview", &get_resource_preview, app::app_handle(),
                 state<db::DbState>("state"), arg<std::string>("workspaceId"),
                 arg<std::string>("resourceId"), arg<std::optional<bool>>("highFidelity"));
  r.add_async("prefetch_folder_previews", &prefetch_folder_previews, app::app_handle(),
              state<db::DbState>("state"), arg<std::string>("workspaceId"),
              arg<std::string>("folderId"));
  r.add_sync("persist_pdf_thumbnail_cache", &persist_pdf_thumbnail_cache, app::app_handle(),
             state<db::DbState>("state"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"), arg<std::vector<std::uint8_t>>("pngBytes"));
}

}  // namespace tallow::commands::resources_preview

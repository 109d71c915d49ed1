/*
 * Registers the three file metadata commands, all as sync ones; the batch command can be sync
 * because its handler only starts the work.
 */
#include "commands/file_metadata/register.h"

#include "app/app.h"
#include "commands/file_metadata/file_metadata_commands.h"
#include "db/state.h"

namespace tallow::commands::file_metadata {

void register_file_metadata_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  // The two extracting commands also get the app handle, which their handlers need for the
  // profile; reading needs only the database.
  r.add_sync("extract_file_metadata", &extract_file_metadata, app::app_handle(),
             state<db::DbState>("state"), arg<std::string>("resourceId"));
  r.add_sync("extract_file_metadata_batch", &extract_file_metadata_batch, app::app_handle(),
             state<db::DbState>("state"), arg<std::vector<std::string>>("resourceIds"));
  r.add_sync("get_file_metadata", &get_file_metadata, state<db::DbState>("state"),
             arg<std::string>("resourceId"));
}

}  // namespace tallow::commands::file_metadata

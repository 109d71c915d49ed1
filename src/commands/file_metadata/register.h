#pragma once
// The file metadata commands: extract one, extract many in the background, read the stored one.
#include "app/commands.h"

namespace tallow::commands::file_metadata {

void register_file_metadata_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::file_metadata

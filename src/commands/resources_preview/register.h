#pragma once
// The preview commands: one file's preview, a folder's prefetch, a PDF thumbnail from the
// interface.
#include "app/commands.h"

namespace tallow::commands::resources_preview {

void register_resources_preview_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::resources_preview

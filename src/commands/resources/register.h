#pragma once
// The commands of the catalogue's write side: workspaces, template libraries, resources, the
// recycle bin, extraction templates and export.
#include "app/commands.h"

namespace tallow::commands::resources {

void register_resource_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::resources

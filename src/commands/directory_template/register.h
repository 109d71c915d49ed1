#pragma once
// The directory template commands: the catalogue, saving a folder, instantiating a template.
#include "app/commands.h"

namespace tallow::commands::directory_template {

void register_directory_template_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::directory_template

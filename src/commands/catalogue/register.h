#pragma once
// The commands of the catalogue's read side.
#include "app/commands.h"

namespace tallow::commands::catalogue {

void register_catalogue_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::catalogue

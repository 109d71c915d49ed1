#pragma once
#include "app/commands.h"

namespace tallow::commands::system {

// Registers the shell, resource path, raw byte, clipboard, health and local runtime commands.
void register_system_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::system

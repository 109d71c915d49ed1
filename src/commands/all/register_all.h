#pragma once
// Every command of the program, from every subsystem's registrar.
#include "app/commands.h"

namespace tallow::commands {

void register_all_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands

#pragma once
#include "app/commands.h"

namespace tallow::commands::office {

// Registers the office document commands.
void register_office_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::office

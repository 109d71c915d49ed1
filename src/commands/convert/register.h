#pragma once
#include "app/commands.h"

namespace tallow::commands::convert {

// Registers the conversions of local files that answer with the converted bytes.
void register_convert_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::convert

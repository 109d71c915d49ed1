#pragma once
#include "app/commands.h"

namespace tallow::commands::fetch {

// web_fetch.
void register_fetch_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::fetch

#pragma once
#include "app/app.h"
#include "app/commands.h"

namespace tallow::commands::search {

// web_search.
void register_search_commands(app::CommandRegistry& registry);
// The set-up step's part: the search settings, cache and throttle as managed state.
void manage_search_state(app::App& app);

}  // namespace tallow::commands::search

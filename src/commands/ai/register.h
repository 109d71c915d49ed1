#pragma once
#include "app/commands.h"

namespace tallow::app {
class App;
}

namespace tallow::commands::ai {

// ai_vendor_key_set, ai_vendor_key_status.
void register_ai_commands(app::CommandRegistry& registry);

// Registers the vendor key store of the data root as managed state; the set-up step calls it
// after the data root's state. Without a data root nothing is registered (the key commands then
// answer that the store is not managed).
void manage_ai_state(app::App& app);

}  // namespace tallow::commands::ai

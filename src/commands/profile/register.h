#pragma once
// The commands of storage and profiles.
#include "app/commands.h"

namespace tallow::commands::profile {

void register_profile_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::profile

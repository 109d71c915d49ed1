#pragma once
#include "app/commands.h"

namespace tallow::commands::updater {

// The update commands: check, download, launch, and the updates folder.
void register_updater_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::updater

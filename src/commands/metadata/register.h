#pragma once
// The knowledge commands on resource metadata, the assistant's memory and its tool statistics.
#include "app/commands.h"

namespace tallow::commands::metadata {

void register_metadata_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::metadata

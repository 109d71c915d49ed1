#pragma once
// The chunk commands.
#include "app/commands.h"

namespace tallow::commands::chunk {

void register_chunk_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::chunk

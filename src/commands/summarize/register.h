#pragma once
// The summary commands.
#include "app/commands.h"

namespace tallow::commands::summarize {

void register_summarize_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::summarize

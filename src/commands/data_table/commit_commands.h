#pragma once
// The commands of confirmation requests, field mappings and the extraction commit (all
// asynchronous). Their bodies are data_table functions, registered as they are.
#include "app/commands.h"

namespace tallow::commands::data_table {

void register_commit_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::data_table

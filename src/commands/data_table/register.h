#pragma once
// The data table commands (all asynchronous).
#include "app/commands.h"

namespace tallow::commands::data_table {

void register_data_table_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::data_table

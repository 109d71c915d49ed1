#pragma once
// The commands of extraction runs, recognition results and file hashes, the extraction profile,
// field strategy comments and the extraction history. Their bodies are data_table functions,
// registered as they are; the three history queries are synchronous, the rest asynchronous.
#include "app/commands.h"

namespace tallow::commands::data_table {

void register_extraction_commands(app::CommandRegistry& registry);

}  // namespace tallow::commands::data_table

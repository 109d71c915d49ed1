#pragma once
// The document-parse and resource text commands.
#include "app/commands.h"

namespace tallow::commands::docparse {

void register_docparse_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::docparse

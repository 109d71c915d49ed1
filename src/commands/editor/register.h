#pragma once
// The editor command history command.
#include "app/commands.h"

namespace tallow::commands::editor {

void register_editor_commands(app::CommandRegistry& r);

}  // namespace tallow::commands::editor
